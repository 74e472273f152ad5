-- After the schema: the gateway keeps the operator list in step with its configuration.
grant select, insert, delete on private.operators to quorvel_gateway;
