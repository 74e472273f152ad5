#!/usr/bin/env bash
# Fails when an include runs against the layers of app/features:
#  - a feature's domain/ or data/ includes a widget (Qt's widget headers, core/widgets) or a
#    presentation/ header;
#  - a feature includes another feature's data/ (doctors and technicians are registries built on
#    the staff feature's rows, their declared base);
#  - a feature other than the dashboard includes the dashboard (screens open it through
#    core/navigation/screen_routes.h).
# Prints each offending line as file:line: reason.
set -euo pipefail
cd "$(dirname "$0")/.."

widgets='^(QWidget|QLabel|QPushButton|QAbstractButton|QLineEdit|QDialog|QMainWindow|QScrollArea|QLayout|QVBoxLayout|QHBoxLayout|QGridLayout|QBoxLayout|QApplication|QFileDialog|QMessageBox|QFrame|QStackedWidget|QTableView|QListView|QComboBox|QCheckBox|QTextEdit|QPlainTextEdit|QToolButton|QMenu|QAction|QtWidgets/.*)$'
faults=0
report() {
  echo "$1: $2"
  faults=$((faults + 1))
}

while IFS= read -r -d '' file; do
  rel=${file#app/features/}
  feature=${rel%%/*}
  rest=${rel#*/}
  layer=${rest%%/*}
  [ "$layer" = "$rest" ] && layer=""
  while IFS=: read -r line header; do
    if [ "$layer" = domain ] || [ "$layer" = data ]; then
      if [[ $header =~ $widgets ]] || [[ $header == core/widgets/* ]] || [[ $header == */presentation/* ]]; then
        report "$file:$line" "the $layer layer includes $header"
      fi
    fi
    if [[ $header =~ ^features/([^/]+)/data/ ]]; then
      other=${BASH_REMATCH[1]}
      if [ "$other" != "$feature" ] && ! { [ "$other" = staff ] && { [ "$feature" = doctors ] || [ "$feature" = technicians ]; }; }; then
        report "$file:$line" "$feature includes another feature's data: $header"
      fi
    fi
    if [[ $header == features/dashboard/* ]] && [ "$feature" != dashboard ]; then
      report "$file:$line" "$feature includes the dashboard: $header"
    fi
  done < <(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">].*/\1/;t;s/.*//' "$file" | grep -n . | grep -v '^[0-9]*:$' || true)
done < <(find app/features \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$faults" -gt 0 ]; then
  echo "layers: $faults include(s) against the layers" >&2
  exit 1
fi
echo "layers: every include follows the layers"
