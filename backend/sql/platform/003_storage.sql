-- The object catalogue behind /storage/v1. A hosted project has its own storage schema; ours keeps
-- the tables and helper functions that bucket definitions and storage policies refer to. The bytes
-- live in the gateway's storage folder, named by each object's version.

create schema if not exists storage;
grant usage on schema storage to anon, authenticated, service_role, quorvel_gateway;

create table if not exists storage.buckets (
    id text primary key,
    name text not null unique,
    owner uuid,
    public boolean not null default false,
    file_size_limit bigint,
    allowed_mime_types text[],
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);

create table if not exists storage.objects (
    id uuid primary key default gen_random_uuid(),
    bucket_id text not null references storage.buckets (id),
    name text not null,
    owner uuid,
    owner_id text,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    last_accessed_at timestamptz not null default now(),
    metadata jsonb,
    version text,
    path_tokens text[] generated always as (string_to_array(name, '/')) stored,
    unique (bucket_id, name)
);

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;

grant select on storage.buckets to quorvel_gateway;
-- The gateway reads bucket settings (size limit, types) itself, before acting as the user.
drop policy if exists gateway_reads_buckets on storage.buckets;
create policy gateway_reads_buckets on storage.buckets for select to quorvel_gateway using (true);
grant select, insert, update, delete on storage.objects to anon, authenticated, service_role;

-- storage.foldername('a/b/c.png') = {a,b}: the folders of an object name.
create or replace function storage.foldername(name text) returns text[]
language plpgsql immutable as $$
declare
    parts text[];
begin
    parts := string_to_array(name, '/');
    return parts[1:array_length(parts, 1) - 1];
end
$$;

create or replace function storage.filename(name text) returns text
language plpgsql immutable as $$
declare
    parts text[];
begin
    parts := string_to_array(name, '/');
    return parts[array_length(parts, 1)];
end
$$;

create or replace function storage.extension(name text) returns text
language plpgsql immutable as $$
declare
    parts text[];
begin
    parts := string_to_array(storage.filename(name), '.');
    if array_length(parts, 1) < 2 then
        return '';
    end if;
    return parts[array_length(parts, 1)];
end
$$;

grant execute on function storage.foldername(text), storage.filename(text), storage.extension(text)
    to anon, authenticated, service_role;
