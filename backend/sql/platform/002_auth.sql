-- The accounts store the gateway's /auth/v1 works on. A hosted project has its own auth schema with
-- these tables and functions (and more); ours keeps the columns our schema and gateway rely on, under
-- the same names, so that the deployable schema runs unchanged on both.

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role, quorvel_gateway;

create table if not exists auth.users (
    id uuid primary key,
    aud varchar(255) not null default 'authenticated',
    role varchar(255) not null default 'authenticated',
    email varchar(255),
    encrypted_password varchar(255),
    email_confirmed_at timestamptz,
    confirmation_sent_at timestamptz,
    recovery_sent_at timestamptz,
    last_sign_in_at timestamptz,
    raw_app_meta_data jsonb not null default '{}',
    raw_user_meta_data jsonb not null default '{}',
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    is_anonymous boolean not null default false
);
create unique index if not exists users_email_key on auth.users (email);

create table if not exists auth.sessions (
    id uuid primary key,
    user_id uuid not null references auth.users (id) on delete cascade,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    aal text not null default 'aal1'
);
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

-- Only the SHA-256 of a refresh token is kept: a copy of this table must not let anyone sign in.
create table if not exists auth.refresh_tokens (
    id bigserial primary key,
    token_hash text not null unique,
    user_id uuid not null references auth.users (id) on delete cascade,
    session_id uuid not null references auth.sessions (id) on delete cascade,
    revoked boolean not null default false,
    parent_hash text,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);
create index if not exists refresh_tokens_session_idx on auth.refresh_tokens (session_id);

-- E-mail links (confirmation, recovery): the mailed token is kept only as its SHA-256.
create table if not exists auth.one_time_tokens (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    token_type text not null check (token_type in ('confirmation', 'recovery')),
    token_hash text not null unique,
    -- PKCE: the challenge the client sent with the request that mailed the link
    code_challenge text,
    code_challenge_method text,
    created_at timestamptz not null default now()
);

-- PKCE: an authorisation code handed out by /verify, exchanged at /token?grant_type=pkce.
create table if not exists auth.flow_state (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    auth_code_hash text not null unique,
    code_challenge text not null,
    code_challenge_method text not null,
    authentication_method text not null,
    created_at timestamptz not null default now()
);

-- Attempts within the current window of each key: failed password sign-ins per account
-- ('account:<e-mail>'), per address ('address:<ip>') and per account from one address
-- ('account-address:<ip> <e-mail>'), and sign-ups per address ('sign-up:<ip>'). Over its limit a
-- key is answered 429 (or slowed) until its window ends; rows whose window has ended are deleted.
create table if not exists auth.sign_in_guards (
    key text primary key,
    failures integer not null default 1,
    window_started_at timestamptz not null default now()
);
create index if not exists sign_in_guards_window_started_at_idx on auth.sign_in_guards (window_started_at);

-- The networks (an IPv4 address, an IPv6 /48) each account (by its e-mail) has signed in from with
-- its password: their attempts go ahead of strangers' when the account is guessed at.
create table if not exists auth.sign_in_networks (
    account text not null,
    network text not null,
    signed_in_at timestamptz not null default now(),
    primary key (account, network)
);

revoke all on all tables in schema auth from anon, authenticated;
grant select, insert, update, delete on all tables in schema auth to quorvel_gateway;
grant usage on all sequences in schema auth to quorvel_gateway;

-- The claims of the request's access token, as the hosted platform exposes them to SQL.
create or replace function auth.jwt() returns jsonb language sql stable as $$
    select coalesce(
        nullif(current_setting('request.jwt.claim', true), ''),
        nullif(current_setting('request.jwt.claims', true), '')
    )::jsonb
$$;

create or replace function auth.uid() returns uuid language sql stable as $$
    select coalesce(
        nullif(current_setting('request.jwt.claim.sub', true), ''),
        (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')
    )::uuid
$$;

create or replace function auth.role() returns text language sql stable as $$
    select coalesce(
        nullif(current_setting('request.jwt.claim.role', true), ''),
        (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role')
    )::text
$$;

create or replace function auth.email() returns text language sql stable as $$
    select coalesce(
        nullif(current_setting('request.jwt.claim.email', true), ''),
        (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email')
    )::text
$$;

grant execute on function auth.jwt(), auth.uid(), auth.role(), auth.email()
    to anon, authenticated, service_role, quorvel_gateway;
