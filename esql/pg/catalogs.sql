-- The Ingres system catalogs as views over PostgreSQL's own catalogs, so they
-- always show the schema of the moment. User objects are the tables, views
-- and indexes of schema public, each owned by its PostgreSQL owner; the
-- catalogs themselves and tables named ii... are system tables of $ingres.
-- Names are blank-padded texts of type bpchar (catalog_name): equal to their
-- unpadded text, matched by a SIMILAR TO pattern that asks for the padding,
-- sorted by bytes. Indexes that carry a constraint (a primary key, UNIQUE)
-- are the table's own structure, not indexes of their own. Every relation
-- is described by its own row of pg_class alone (an index's owner is its
-- table's), so that joins on names and owners pair rows of the same
-- relation and the planner can hash them.
--
-- Every view is one flat join, so that a condition on a name narrows the
-- scan of pg_class before the columns are read.
--
-- Runs after functions.sql, which makes schema iizoq open to every user.

-- A name as the catalogs show it: padded with blanks to 32 bytes and by at
-- least one blank, so that a name of any length is followed by one. Not
-- strict, so that the planner can put the expression in its place.
CREATE OR REPLACE FUNCTION iizoq.catalog_name(n text) RETURNS bpchar
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$ SELECT CAST(n || repeat(' ', greatest(32 - octet_length(n), 1)) AS bpchar) $$;

CREATE OR REPLACE VIEW iizoq.iitables (table_name, table_owner, table_type, system_use,
                                       unique_rule, storage_structure, number_pages) AS
SELECT iizoq.catalog_name(c.relname) COLLATE "C",
       iizoq.catalog_name(CASE WHEN n.nspname = 'iizoq' OR c.relname LIKE 'ii%' THEN '$ingres'
                                  ELSE pg_get_userbyid(c.relowner) END) COLLATE "C",
       CAST(CASE WHEN c.relkind IN ('v', 'm') AND n.nspname = 'public' THEN 'V'
                 WHEN c.relkind IN ('i', 'I') THEN 'I'
                 ELSE 'T' END AS char(1)),
       CAST(CASE WHEN n.nspname = 'iizoq' OR c.relname LIKE 'ii%' THEN 'S' ELSE 'U' END
            AS char(1)),
       CAST(CASE WHEN n.nspname = 'iizoq' THEN 'D'
                 WHEN c.relkind IN ('v', 'm') THEN ' '
                 WHEN c.relkind IN ('i', 'I') THEN CASE WHEN x.indisunique THEN 'U' ELSE 'D' END
                 WHEN p.indexrelid IS NOT NULL THEN 'U'
                 ELSE 'D' END AS char(1)),
       CAST(CASE WHEN n.nspname = 'iizoq' THEN 'HEAP'
                 WHEN c.relkind IN ('v', 'm') THEN ''
                 WHEN c.relkind IN ('i', 'I') OR p.indexrelid IS NOT NULL THEN 'BTREE'
                 ELSE 'HEAP' END AS char(16)),
       CAST(CASE WHEN n.nspname = 'iizoq' THEN 1
                 WHEN c.relkind IN ('v', 'm') THEN 0
                 ELSE greatest(c.relpages, 1) END AS integer)
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_catalog.pg_index p ON p.indrelid = c.oid AND p.indisprimary
LEFT JOIN pg_catalog.pg_index x ON x.indexrelid = c.oid
LEFT JOIN pg_catalog.pg_depend k
       ON k.classid = 'pg_catalog.pg_class'::regclass AND k.objid = x.indexrelid AND k.objsubid = 0
      AND k.refclassid = 'pg_catalog.pg_constraint'::regclass AND k.deptype = 'i'
WHERE ((n.nspname = 'public' AND c.relkind IN ('r', 'p', 'f', 'v', 'm', 'i', 'I'))
       OR (n.nspname = 'iizoq' AND c.relkind = 'v'))
  AND k.objid IS NULL;

-- The Ingres type of a column follows from its PostgreSQL type, except where
-- one PostgreSQL type stands for several Ingres ones (smallint for integer1,
-- char for c, varchar for text, numeric(14,2) for money): there the name of
-- the column's check, iizoq:SQLSTATE:type:column, says which.
CREATE OR REPLACE VIEW iizoq.iicolumns (table_name, table_owner, column_name, column_datatype,
                                        column_ingdatatype, column_length, column_scale,
                                        column_nulls, column_sequence, key_sequence,
                                        sort_direction) AS
SELECT iizoq.catalog_name(c.relname) COLLATE "C",
       iizoq.catalog_name(CASE WHEN n.nspname = 'iizoq' OR c.relname LIKE 'ii%' THEN '$ingres'
                                  ELSE pg_get_userbyid(c.relowner) END) COLLATE "C",
       iizoq.catalog_name(a.attname) COLLATE "C",
       CAST(CASE a.atttypid
                 WHEN 'int2'::regtype THEN 'INTEGER' WHEN 'int4'::regtype THEN 'INTEGER'
                 WHEN 'int8'::regtype THEN 'INTEGER'
                 WHEN 'float4'::regtype THEN 'FLOAT' WHEN 'float8'::regtype THEN 'FLOAT'
                 WHEN 'numeric'::regtype THEN
                      CASE WHEN split_part(k.conname, ':', 3) = 'money' THEN 'MONEY'
                           ELSE 'DECIMAL' END
                 WHEN 'timestamp'::regtype THEN 'DATE' WHEN 'timestamptz'::regtype THEN 'DATE'
                 WHEN 'date'::regtype THEN 'DATE'
                 WHEN 'bpchar'::regtype THEN
                      CASE WHEN split_part(k.conname, ':', 3) ~ '^c($|[ (])' THEN 'C'
                           ELSE 'CHAR' END
                 WHEN 'varchar'::regtype THEN
                      CASE WHEN split_part(k.conname, ':', 3) LIKE 'text%' THEN 'TEXT'
                           ELSE 'VARCHAR' END
                 WHEN 'text'::regtype THEN 'TEXT'
                 ELSE 'VARCHAR' END AS char(32)) COLLATE "C",
       CAST(CASE a.atttypid
                 WHEN 'int2'::regtype THEN 30 WHEN 'int4'::regtype THEN 30
                 WHEN 'int8'::regtype THEN 30
                 WHEN 'float4'::regtype THEN 31 WHEN 'float8'::regtype THEN 31
                 WHEN 'numeric'::regtype THEN
                      CASE WHEN split_part(k.conname, ':', 3) = 'money' THEN 5 ELSE 10 END
                 WHEN 'timestamp'::regtype THEN 3 WHEN 'timestamptz'::regtype THEN 3
                 WHEN 'date'::regtype THEN 3
                 WHEN 'bpchar'::regtype THEN
                      CASE WHEN split_part(k.conname, ':', 3) ~ '^c($|[ (])' THEN 32 ELSE 20 END
                 WHEN 'varchar'::regtype THEN
                      CASE WHEN split_part(k.conname, ':', 3) LIKE 'text%' THEN 37 ELSE 21 END
                 WHEN 'text'::regtype THEN 37
                 ELSE 21 END AS integer),
       CAST(CASE a.atttypid
                 WHEN 'int2'::regtype THEN
                      CASE WHEN split_part(k.conname, ':', 3) IN ('integer1', 'int1', 'tinyint')
                           THEN 1 ELSE 2 END
                 WHEN 'int4'::regtype THEN 4 WHEN 'int8'::regtype THEN 8
                 WHEN 'float4'::regtype THEN 4 WHEN 'float8'::regtype THEN 8
                 WHEN 'numeric'::regtype THEN
                      CASE WHEN split_part(k.conname, ':', 3) = 'money' THEN 8
                           WHEN a.atttypmod >= 4 THEN ((a.atttypmod - 4) >> 16) & 65535
                           ELSE 5 END
                 WHEN 'timestamp'::regtype THEN 12 WHEN 'timestamptz'::regtype THEN 12
                 WHEN 'date'::regtype THEN 12
                 WHEN 'bpchar'::regtype THEN
                      CASE WHEN a.atttypmod >= 4 THEN a.atttypmod - 4
                           WHEN n.nspname = 'iizoq' THEN 32
                           ELSE 1 END
                 WHEN 'varchar'::regtype THEN
                      CASE WHEN a.atttypmod >= 4 THEN a.atttypmod - 4 ELSE 2000 END
                 ELSE 2000 END AS integer),
       CAST(CASE WHEN a.atttypid = 'numeric'::regtype AND a.atttypmod >= 4
                      AND split_part(k.conname, ':', 3) IS DISTINCT FROM 'money'
                 THEN (a.atttypmod - 4) & 65535
                 ELSE 0 END AS integer),
       CAST(CASE WHEN a.attnotnull OR n.nspname = 'iizoq' THEN 'N' ELSE 'Y' END AS char(1)),
       -- Positions without the gaps that dropped columns leave.
       CAST(a.attnum - (SELECT count(*) FROM pg_catalog.pg_attribute d
                        WHERE d.attrelid = a.attrelid AND d.attisdropped
                          AND d.attnum > 0 AND d.attnum < a.attnum) AS integer),
       CAST(CASE WHEN array_position(p.indkey::int2[], a.attnum) < p.indnkeyatts
                 THEN array_position(p.indkey::int2[], a.attnum) + 1
                 ELSE 0 END AS integer),
       CAST(CASE WHEN array_position(p.indkey::int2[], a.attnum) < p.indnkeyatts THEN 'A'
                 ELSE ' ' END AS char(1))
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
LEFT JOIN pg_catalog.pg_index p ON p.indrelid = c.oid AND p.indisprimary
LEFT JOIN pg_catalog.pg_constraint k
       ON k.conrelid = c.oid AND k.contype = 'c' AND k.conkey = ARRAY[a.attnum]
      AND k.conname ~ '^iizoq:2200[13]:(c($|[ (])|text|money|integer1:|int1:|tinyint:)'
WHERE (n.nspname = 'public' AND c.relkind IN ('r', 'p', 'f', 'v', 'm'))
   OR (n.nspname = 'iizoq' AND c.relkind = 'v');

CREATE OR REPLACE VIEW iizoq.iiindexes (index_name, index_owner, base_name, base_owner,
                                        unique_rule, storage_structure) AS
SELECT iizoq.catalog_name(i.relname) COLLATE "C",
       iizoq.catalog_name(CASE WHEN i.relname LIKE 'ii%' THEN '$ingres'
                                  ELSE pg_get_userbyid(i.relowner) END) COLLATE "C",
       iizoq.catalog_name(b.relname) COLLATE "C",
       iizoq.catalog_name(CASE WHEN b.relname LIKE 'ii%' THEN '$ingres'
                                  ELSE pg_get_userbyid(b.relowner) END) COLLATE "C",
       CAST(CASE WHEN x.indisunique THEN 'U' ELSE 'D' END AS char(1)),
       CAST('BTREE' AS char(16))
FROM pg_catalog.pg_index x
JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid
JOIN pg_catalog.pg_class b ON b.oid = x.indrelid
LEFT JOIN pg_catalog.pg_depend k
       ON k.classid = 'pg_catalog.pg_class'::regclass AND k.objid = x.indexrelid AND k.objsubid = 0
      AND k.refclassid = 'pg_catalog.pg_constraint'::regclass AND k.deptype = 'i'
WHERE b.relnamespace = 'public'::regnamespace AND k.objid IS NULL;

-- Key columns only: INCLUDE columns and expressions are left out.
CREATE OR REPLACE VIEW iizoq.iiindex_columns (index_name, index_owner, column_name, key_sequence,
                                              sort_direction) AS
SELECT iizoq.catalog_name(i.relname) COLLATE "C",
       iizoq.catalog_name(CASE WHEN i.relname LIKE 'ii%' THEN '$ingres'
                                  ELSE pg_get_userbyid(i.relowner) END) COLLATE "C",
       iizoq.catalog_name(a.attname) COLLATE "C",
       CAST(array_position(x.indkey::int2[], a.attnum) + 1 AS integer),
       CAST(CASE WHEN x.indoption[array_position(x.indkey::int2[], a.attnum)] & 1 = 1 THEN 'D'
                 ELSE 'A' END AS char(1))
FROM pg_catalog.pg_index x
JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid
JOIN pg_catalog.pg_class b ON b.oid = x.indrelid
JOIN pg_catalog.pg_attribute a
  ON a.attrelid = x.indrelid AND a.attnum > 0 AND a.attnum = ANY (x.indkey::int2[])
LEFT JOIN pg_catalog.pg_depend k
       ON k.classid = 'pg_catalog.pg_class'::regclass AND k.objid = x.indexrelid AND k.objsubid = 0
      AND k.refclassid = 'pg_catalog.pg_constraint'::regclass AND k.deptype = 'i'
WHERE b.relnamespace = 'public'::regnamespace AND k.objid IS NULL
  AND array_position(x.indkey::int2[], a.attnum) < x.indnkeyatts;

-- Procedures and functions of schema public, without those that carry out
-- triggers; text_segment holds the start of the body.
CREATE OR REPLACE VIEW iizoq.iiprocedure (dbp_name, dbp_owner, text_sequence, text_segment) AS
SELECT iizoq.catalog_name(f.proname) COLLATE "C",
       iizoq.catalog_name(pg_get_userbyid(f.proowner)) COLLATE "C",
       CAST(1 AS integer),
       CAST(left(f.prosrc, 240) AS varchar(240))
FROM pg_catalog.pg_proc f
WHERE f.pronamespace = 'public'::regnamespace AND f.prokind IN ('f', 'p')
  AND f.prorettype <> 'pg_catalog.trigger'::regtype;

-- The grants on tables and views as the server keeps them, one row per
-- privilege and grantee; the owner's own privileges are no grants. Groups
-- are the roles that cannot log in, Ingres roles those marked by the
-- setting zoq.kind = 'role'.
CREATE OR REPLACE VIEW iizoq.iipermits (object_name, object_owner, object_type, permit_grantor,
                                        permit_user, permit_number, text_sequence,
                                        text_segment) AS
SELECT iizoq.catalog_name(c.relname) COLLATE "C",
       iizoq.catalog_name(pg_get_userbyid(c.relowner)) COLLATE "C",
       CAST(CASE WHEN c.relkind IN ('v', 'm') THEN 'V' ELSE 'T' END AS char(1)),
       iizoq.catalog_name(pg_get_userbyid(g.grantor)) COLLATE "C",
       iizoq.catalog_name(coalesce(r.rolname, 'public')) COLLATE "C",
       CAST(0 AS integer),
       CAST(1 AS integer),
       CAST('grant ' || lower(g.privilege_type) || ' on ' || c.relname || ' to '
            || CASE WHEN r.oid IS NULL THEN 'public'
                    WHEN 'zoq.kind=role' = ANY (k.setconfig) THEN 'role ' || r.rolname
                    WHEN NOT r.rolcanlogin THEN 'group ' || r.rolname
                    ELSE r.rolname END AS varchar(240))
FROM pg_catalog.pg_class c
CROSS JOIN LATERAL aclexplode(c.relacl) AS g
LEFT JOIN pg_catalog.pg_roles r ON r.oid = g.grantee
LEFT JOIN pg_catalog.pg_db_role_setting k ON k.setrole = g.grantee AND k.setdatabase = 0
WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'f', 'v', 'm')
  AND g.grantee <> c.relowner
  AND g.privilege_type IN ('SELECT', 'INSERT', 'UPDATE', 'DELETE');

GRANT SELECT ON iizoq.iitables, iizoq.iicolumns, iizoq.iiindexes, iizoq.iiindex_columns,
    iizoq.iiprocedure, iizoq.iipermits TO PUBLIC;
