# What the backend's sources build against: the backend itself and the fuzz targets that compile
# its readers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(PostgreSQL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
# Asio and Beast (header-only): the HTTP server's event loop and request parser.
find_package(Boost 1.74 REQUIRED)
