-- What a hosted project already has before any schema of ours runs: the API roles, the
-- extensions schema and pgcrypto. Applied only to our own PostgreSQL, never to a hosted project.

do $$
begin
    if not exists (select 1 from pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'authenticated') then
        create role authenticated nologin noinherit;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'service_role') then
        create role service_role nologin noinherit bypassrls;
    end if;
    -- The gateway logs in as this role and switches to anon or authenticated for every request,
    -- so that row-level security, not the gateway, decides what a request may touch.
    if not exists (select 1 from pg_roles where rolname = 'quorvel_gateway') then
        create role quorvel_gateway login noinherit;
    end if;
end
$$;

grant anon, authenticated, service_role to quorvel_gateway;

create schema if not exists extensions;
grant usage on schema extensions to public;
create extension if not exists pgcrypto with schema extensions;

-- Times leave the database as UTC text, as they do from the hosted API.
do $$
begin
    execute format('alter database %I set timezone to %L', current_database(), 'UTC');
end
$$;

grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public grant all on tables to service_role;
alter default privileges in schema public grant all on functions to service_role;
alter default privileges in schema public grant all on sequences to service_role;

create schema if not exists private;
revoke all on schema private from public;
grant usage on schema private to quorvel_gateway;

-- Role passwords cannot be bound as statement parameters, so the installer sets them through this.
create or replace function private.set_login_password(p_role text, p_password text) returns void
language plpgsql security definer set search_path = '' as $$
begin
    execute format('alter role %I with login password %L', p_role, p_password);
end
$$;
revoke all on function private.set_login_password(text, text) from public;
