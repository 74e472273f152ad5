-- Buckets and who may use their objects: every object lives under its owner's id as the first
-- folder, and only that user reads or writes it.

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values
    ('lab-branding', 'lab-branding', false, 5242880, array['image/png', 'image/jpeg', 'image/webp']),
    ('support-screenshots', 'support-screenshots', false, 5242880, array['image/png', 'image/jpeg', 'image/webp'])
on conflict (id) do update
    set public = excluded.public,
        file_size_limit = excluded.file_size_limit,
        allowed_mime_types = excluded.allowed_mime_types;

drop policy if exists quorvel_owner_select on storage.objects;
drop policy if exists quorvel_owner_insert on storage.objects;
drop policy if exists quorvel_owner_update on storage.objects;
drop policy if exists quorvel_owner_delete on storage.objects;

create policy quorvel_owner_select on storage.objects for select to authenticated
    using (bucket_id in ('lab-branding', 'support-screenshots')
           and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy quorvel_owner_insert on storage.objects for insert to authenticated
    with check (bucket_id in ('lab-branding', 'support-screenshots')
                and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy quorvel_owner_update on storage.objects for update to authenticated
    using (bucket_id in ('lab-branding', 'support-screenshots')
           and (storage.foldername(name))[1] = (select auth.uid())::text)
    with check (bucket_id in ('lab-branding', 'support-screenshots')
                and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy quorvel_owner_delete on storage.objects for delete to authenticated
    using (bucket_id in ('lab-branding', 'support-screenshots')
           and (storage.foldername(name))[1] = (select auth.uid())::text);
