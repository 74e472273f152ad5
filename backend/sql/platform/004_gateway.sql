-- Tables only the gateway writes: what the recording message provider "sent" and the mail that
-- /auth/v1 would have delivered. Development and tests read them to see what went out.

create table if not exists private.provider_messages (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid,
    channel text not null check (channel in ('sms', 'whatsapp', 'support')),
    recipient text not null,
    message text,
    file_name text,
    caption text,
    document bytea,
    payload jsonb,
    provider_message_id text not null,
    created_at timestamptz not null default now()
);
create index if not exists provider_messages_owner_idx on private.provider_messages (owner_id, created_at);

create table if not exists private.outgoing_mail (
    id uuid primary key default gen_random_uuid(),
    recipient text not null,
    template text not null check (template in ('confirmation', 'recovery')),
    token text not null,
    action_link text not null,
    created_at timestamptz not null default now()
);
create index if not exists outgoing_mail_recipient_idx on private.outgoing_mail (recipient, created_at);

grant select, insert, update, delete on private.provider_messages, private.outgoing_mail to quorvel_gateway;
