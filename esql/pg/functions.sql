-- Ingres's scalar functions on PostgreSQL, in schema iizoq. Statements the
-- runtime translates call them by their qualified names (iizoq.locate(...))
-- where PostgreSQL's own function of the name gives another answer or does
-- not exist. Plain SQL and PL/pgSQL only. Dates are read with the session's
-- DateStyle, which reads day before month (ISO, DMY).
CREATE SCHEMA IF NOT EXISTS iizoq;
GRANT USAGE ON SCHEMA iizoq TO PUBLIC;

-- ---- Strings ---------------------------------------------------------------

-- concat: NULL when either argument is NULL.
CREATE OR REPLACE FUNCTION iizoq.concat(a text, b text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT a || b $$;

-- Case changes of the ASCII letters only.
CREATE OR REPLACE FUNCTION iizoq.lowercase(s text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT translate(s, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') $$;

CREATE OR REPLACE FUNCTION iizoq.uppercase(s text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT translate(s, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') $$;

-- lower and upper: Ingres's other names of lowercase and uppercase.
CREATE OR REPLACE FUNCTION iizoq.lower(s text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.lowercase(s) $$;

CREATE OR REPLACE FUNCTION iizoq.upper(s text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.uppercase(s) $$;

-- ifnull(a, b): a unless it is NULL.
CREATE OR REPLACE FUNCTION iizoq.ifnull(a anycompatible, b anycompatible) RETURNS anycompatible
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$ SELECT coalesce(a, b) $$;

-- locate(s1, s2): where s2 first occurs in s1, counting characters from 1;
-- length(s1) + 1 when it does not occur.
CREATE OR REPLACE FUNCTION iizoq.locate(s1 text, s2 text) RETURNS integer
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT CASE strpos(s1, s2) WHEN 0 THEN length(s1) + 1 ELSE strpos(s1, s2) END $$;

-- left(s, n) and right(s, n): the first or last n characters, none for a
-- negative n. Any argument that has a text form.
CREATE OR REPLACE FUNCTION iizoq."left"(s anycompatible, n bigint) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT pg_catalog.left(s::text, greatest(least(n, 2147483647), 0)::integer) $$;

CREATE OR REPLACE FUNCTION iizoq."right"(s anycompatible, n bigint) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT pg_catalog.right(s::text, greatest(least(n, 2147483647), 0)::integer) $$;

-- The first characters of s that fit in n bytes.
CREATE OR REPLACE FUNCTION iizoq.byte_prefix(s text, n bigint) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
DECLARE
    k integer;
BEGIN
    IF octet_length(s) <= n THEN
        RETURN s;
    END IF;
    k := least(length(s), greatest(n, 0))::integer;
    WHILE k > 0 AND octet_length(substr(s, 1, k)) > n LOOP
        k := k - 1;
    END LOOP;
    RETURN substr(s, 1, k);
END
$$;

-- char(x [, n]): x as text, blank-padded or cut to n bytes.
CREATE OR REPLACE FUNCTION iizoq."char"(x text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT x $$;

CREATE OR REPLACE FUNCTION iizoq."char"(x text, n bigint) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT p || repeat(' ', (greatest(n, 0) - octet_length(p))::integer)
    FROM iizoq.byte_prefix(x, n) AS p
$$;

-- varchar(x [, n]): x as text without trailing blanks, cut to n bytes.
CREATE OR REPLACE FUNCTION iizoq."varchar"(x text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT rtrim(x, ' ') $$;

CREATE OR REPLACE FUNCTION iizoq."varchar"(x text, n bigint) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.byte_prefix(rtrim(x, ' '), n) $$;

-- Other values by their text.
CREATE OR REPLACE FUNCTION iizoq."char"(x anycompatible) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq."char"(x::text) $$;

CREATE OR REPLACE FUNCTION iizoq."char"(x anycompatible, n bigint) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq."char"(x::text, n) $$;

CREATE OR REPLACE FUNCTION iizoq."varchar"(x anycompatible) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq."varchar"(x::text) $$;

CREATE OR REPLACE FUNCTION iizoq."varchar"(x anycompatible, n bigint) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq."varchar"(x::text, n) $$;

-- A date as text in the session's date style (the setting zoq.date_format:
-- german, iso, multinational4 or us, or an II_DATE_FORMAT name; german when
-- unset): the day
-- part, then the time of day unless it is midnight; the empty date is ''.
CREATE OR REPLACE FUNCTION iizoq.date_text(d timestamp) RETURNS text
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$
    SELECT CASE WHEN d = '-infinity' THEN ''
           ELSE to_char(d, CASE upper(coalesce(current_setting('zoq.date_format', true), ''))
                               WHEN 'ISO' THEN 'YYYY-MM-DD'
                               WHEN 'FINLAND' THEN 'YYYY-MM-DD'
                               WHEN 'SWEDEN' THEN 'YYYY-MM-DD'
                               WHEN 'MULTINATIONAL4' THEN 'DD/MM/YYYY'
                               WHEN 'US' THEN 'DD-mon-YYYY'
                               ELSE 'DD.MM.YYYY' END)
                || CASE WHEN d::time = '00:00' THEN '' ELSE to_char(d, ' HH24:MI:SS') END
           END
$$;

CREATE OR REPLACE FUNCTION iizoq."char"(x timestamp) RETURNS text
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.date_text(x) $$;

CREATE OR REPLACE FUNCTION iizoq."char"(x timestamp, n bigint) RETURNS text
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq."char"(iizoq.date_text(x), n) $$;

CREATE OR REPLACE FUNCTION iizoq."varchar"(x timestamp) RETURNS text
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.date_text(x) $$;

CREATE OR REPLACE FUNCTION iizoq."varchar"(x timestamp, n bigint) RETURNS text
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq."varchar"(iizoq.date_text(x), n) $$;

-- byte(x [, n]): the bytes of x's text, zero-padded or cut to n.
CREATE OR REPLACE FUNCTION iizoq.byte(x anycompatible) RETURNS bytea
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT convert_to(x::text, 'UTF8') $$;

CREATE OR REPLACE FUNCTION iizoq.byte(x anycompatible, n bigint) RETURNS bytea
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT substring(b FROM 1 FOR greatest(n, 0)::integer)
           || decode(repeat('00', greatest(n - length(b), 0)::integer), 'hex')
    FROM convert_to(x::text, 'UTF8') AS b
$$;

-- hex(x): the bytes of x as upper-case hexadecimal digits.
CREATE OR REPLACE FUNCTION iizoq.hex(x bytea) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT upper(encode(x, 'hex')) $$;

CREATE OR REPLACE FUNCTION iizoq.hex(x text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT upper(encode(convert_to(x, 'UTF8'), 'hex')) $$;

-- ---- Numbers ---------------------------------------------------------------

-- log is the natural logarithm.
CREATE OR REPLACE FUNCTION iizoq.log(x double precision) RETURNS double precision
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT ln(x) $$;

-- round(x [, n]) of floats as well as of exact numbers.
CREATE OR REPLACE FUNCTION iizoq.round(x double precision, n integer DEFAULT 0)
RETURNS double precision
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT pg_catalog.round(x::numeric, n)::double precision $$;

CREATE OR REPLACE FUNCTION iizoq.round(x numeric, n integer DEFAULT 0) RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT pg_catalog.round(x, n) $$;

-- sum and avg with Ingres's result types: the sum of integers of up to four
-- bytes is an integer of four, of bigints a bigint, of floats a float; avg
-- is a float (PostgreSQL widens sums to bigint and numeric and averages
-- integers to numeric). Reals add up as double precision.
CREATE OR REPLACE FUNCTION iizoq.sum_step(total integer, x smallint) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$ SELECT CASE WHEN x IS NULL THEN total ELSE coalesce(total, 0) + x END $$;

CREATE OR REPLACE AGGREGATE iizoq.sum(smallint) (
    SFUNC = iizoq.sum_step, STYPE = integer, COMBINEFUNC = int4pl, PARALLEL = SAFE);
CREATE OR REPLACE AGGREGATE iizoq.sum(integer) (
    SFUNC = int4pl, STYPE = integer, COMBINEFUNC = int4pl, PARALLEL = SAFE);
CREATE OR REPLACE AGGREGATE iizoq.sum(bigint) (
    SFUNC = int8pl, STYPE = bigint, COMBINEFUNC = int8pl, PARALLEL = SAFE);
CREATE OR REPLACE AGGREGATE iizoq.sum(double precision) (
    SFUNC = float8pl, STYPE = double precision, COMBINEFUNC = float8pl, PARALLEL = SAFE);
CREATE OR REPLACE AGGREGATE iizoq.sum(numeric) (
    SFUNC = numeric_add, STYPE = numeric, COMBINEFUNC = numeric_add, PARALLEL = SAFE);
CREATE OR REPLACE AGGREGATE iizoq.avg(double precision) (
    SFUNC = float8_accum, STYPE = double precision[], FINALFUNC = float8_avg,
    COMBINEFUNC = float8_combine, INITCOND = '{0,0,0}', PARALLEL = SAFE);

-- A number argument given in any form: numbers as they are, texts that hold
-- a number in decimal notation (blanks around it allowed). Refuses anything
-- else as 22018.
CREATE OR REPLACE FUNCTION iizoq.number(x anycompatible) RETURNS numeric
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
DECLARE
    t text := btrim(x::text);
BEGIN
    IF t !~ '^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$' THEN
        RAISE EXCEPTION '''%'' is not a number', t USING ERRCODE = '22018';
    END IF;
    RETURN t::numeric;
END
$$;

-- int1/int2/int4(x): x cut towards zero; 22003 outside the type's range.
CREATE OR REPLACE FUNCTION iizoq.whole(x anycompatible, lo bigint, hi bigint) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
DECLARE
    v numeric := trunc(iizoq.number(x));
BEGIN
    IF v < lo OR v > hi THEN
        RAISE EXCEPTION 'integer overflow' USING ERRCODE = '22003';
    END IF;
    RETURN v;
END
$$;

CREATE OR REPLACE FUNCTION iizoq.int1(x anycompatible) RETURNS smallint
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.whole(x, -128, 127)::smallint $$;

CREATE OR REPLACE FUNCTION iizoq.int2(x anycompatible) RETURNS smallint
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.whole(x, -32768, 32767)::smallint $$;

CREATE OR REPLACE FUNCTION iizoq.int4(x anycompatible) RETURNS integer
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.whole(x, -2147483648, 2147483647)::integer $$;

CREATE OR REPLACE FUNCTION iizoq.float4(x anycompatible) RETURNS real
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.number(x)::real $$;

CREATE OR REPLACE FUNCTION iizoq.float8(x anycompatible) RETURNS double precision
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.number(x)::double precision $$;

-- decimal(x [, precision [, scale]]): x cut to `scale` decimals; 22003 when
-- it needs more than `precision` digits.
CREATE OR REPLACE FUNCTION iizoq."decimal"(x anycompatible, p integer DEFAULT 15, s integer DEFAULT 0)
RETURNS numeric
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
DECLARE
    v numeric := trunc(iizoq.number(x), s);
BEGIN
    IF p < 1 OR p > 39 OR s < 0 OR s > p THEN
        RAISE EXCEPTION 'decimal: invalid precision or scale' USING ERRCODE = '22023';
    END IF;
    IF abs(v) >= 10::numeric ^ (p - s) THEN
        RAISE EXCEPTION 'decimal overflow' USING ERRCODE = '22003';
    END IF;
    RETURN v;
END
$$;

-- ---- Session ---------------------------------------------------------------

-- dbmsinfo(what): the database, the user or the database's owner; '' for
-- anything else.
CREATE OR REPLACE FUNCTION iizoq.dbmsinfo(what text) RETURNS text
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$
    SELECT CASE lower(btrim(what))
        WHEN 'database' THEN current_database()::text
        WHEN 'username' THEN current_user::text
        WHEN 'session_user' THEN current_user::text
        WHEN 'system_user' THEN current_user::text
        WHEN 'dba' THEN (SELECT pg_get_userbyid(datdba)::text FROM pg_database
                         WHERE datname = current_database())
        ELSE ''
    END
$$;

-- ---- Dates -----------------------------------------------------------------

-- date(x): the date a text stands for, in any of Ingres's forms
-- (dd.mm.yyyy, dd/mm/yyyy, dd-mmm-yyyy, yyyy-mm-dd, with or without a time,
-- fields blank-padded or not), 'now' and 'today'; an empty text is the
-- empty date, -infinity. 22007 for a text in no date form, 22008 for one
-- whose fields make no date.
CREATE OR REPLACE FUNCTION iizoq.date(x text) RETURNS timestamp(0)
LANGUAGE plpgsql STABLE STRICT PARALLEL SAFE
AS $$
DECLARE
    t text := btrim(x);
    m text[];
BEGIN
    IF t = '' THEN
        RETURN '-infinity'::timestamp;
    END IF;
    IF lower(t) = 'now' THEN
        RETURN localtimestamp(0);
    END IF;
    IF lower(t) = 'today' THEN
        RETURN current_date::timestamp;
    END IF;
    -- Blanks of padded fields go: ' 5. 3.1999  9: 5: 0' -> '5.3.1999 9:5:0'.
    t := regexp_replace(t, '([./:-]) +', '\1', 'g');
    t := regexp_replace(t, ' +', ' ', 'g');
    m := regexp_match(t, '^(\d{1,2})[./](\d{1,2})[./](\d{4})( (\d{1,2}):(\d{1,2})(:(\d{1,2}))?)?$');
    IF m IS NULL THEN
        m := regexp_match(t, '^(\d{4})-(\d{1,2})-(\d{1,2})([ T](\d{1,2}):(\d{1,2})(:(\d{1,2}))?)?$');
        IF m IS NOT NULL THEN
            m[1:3] := ARRAY[m[3], m[2], m[1]];
        END IF;
    END IF;
    IF m IS NULL THEN
        m := regexp_match(lower(t),
            '^(\d{1,2})-(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)-(\d{4})( (\d{1,2}):(\d{1,2})(:(\d{1,2}))?)?$');
        IF m IS NOT NULL THEN
            m[2] := (array_position(ARRAY['jan','feb','mar','apr','may','jun','jul','aug','sep',
                                          'oct','nov','dec'], m[2]))::text;
        END IF;
    END IF;
    IF m IS NULL THEN
        RAISE EXCEPTION '''%'' is not a valid date', x USING ERRCODE = '22007';
    END IF;
    BEGIN
        RETURN make_timestamp(m[3]::integer, m[2]::integer, m[1]::integer,
                              coalesce(m[5], '0')::integer, coalesce(m[6], '0')::integer,
                              coalesce(m[8], '0')::integer);
    EXCEPTION WHEN datetime_field_overflow THEN
        RAISE EXCEPTION '''%'' is not a valid date', x USING ERRCODE = '22008';
    END;
END
$$;

CREATE OR REPLACE FUNCTION iizoq.date(x timestamp) RETURNS timestamp(0)
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT x::timestamp(0) $$;

-- date_part(unit, date): year, quarter, month, week (Monday-based, days
-- before the year's first Monday in week 0), day, hour, minute, second.
CREATE OR REPLACE FUNCTION iizoq.date_part(unit text, d timestamp) RETURNS integer
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
BEGIN
    CASE lower(btrim(unit))
        WHEN 'year', 'quarter', 'month', 'day', 'hour', 'minute' THEN
            RETURN pg_catalog.date_part(lower(btrim(unit)), d)::integer;
        WHEN 'second' THEN
            RETURN trunc(extract(second FROM d))::integer;
        WHEN 'week' THEN
            RETURN (extract(doy FROM d)::integer - 1 + 7 - (extract(isodow FROM d)::integer - 1)) / 7;
        ELSE
            RAISE EXCEPTION 'date_part: unknown unit ''%''', unit USING ERRCODE = '22023';
    END CASE;
END
$$;

CREATE OR REPLACE FUNCTION iizoq.date_part(unit text, d text) RETURNS integer
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.date_part(unit, iizoq.date(d)) $$;

-- date_trunc(unit, date): the date cut to the start of its year, quarter,
-- month, week (Monday), day, hour, minute or second.
CREATE OR REPLACE FUNCTION iizoq.date_trunc(unit text, d timestamp) RETURNS timestamp(0)
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
BEGIN
    IF lower(btrim(unit)) NOT IN ('year', 'quarter', 'month', 'week', 'day', 'hour', 'minute',
                                  'second') THEN
        RAISE EXCEPTION 'date_trunc: unknown unit ''%''', unit USING ERRCODE = '22023';
    END IF;
    RETURN pg_catalog.date_trunc(lower(btrim(unit)), d);
END
$$;

CREATE OR REPLACE FUNCTION iizoq.date_trunc(unit text, d text) RETURNS timestamp(0)
LANGUAGE sql STABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.date_trunc(unit, iizoq.date(d)) $$;

-- ---- LIKE ------------------------------------------------------------------

-- A character as SIMILAR TO reads it literally (escape '\').
CREATE OR REPLACE FUNCTION iizoq.similar_literal(c text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT CASE WHEN strpos('\%_|*+?{}()[]^-', c) > 0 THEN '\' || c ELSE c END $$;

-- The SIMILAR TO pattern (escape '\') that matches what the Ingres LIKE
-- pattern p with escape e matches: '%' any run, '_' any one character;
-- after e, '%', '_' and e stand for themselves and e[ ... e] encloses a set
-- of characters (ranges like a-z allowed).
CREATE OR REPLACE FUNCTION iizoq.like_pattern(p text, e text) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
DECLARE
    out text := '';
    i integer := 1;
    n integer := length(p);
    c text;
    lo text;
    hi text;
    closed boolean;
    first boolean;
BEGIN
    IF length(e) <> 1 THEN
        RAISE EXCEPTION 'ESCAPE expression must be a single character' USING ERRCODE = '22019';
    END IF;
    WHILE i <= n LOOP
        c := substr(p, i, 1);
        i := i + 1;
        IF c = e AND i <= n THEN
            c := substr(p, i, 1);
            i := i + 1;
            IF c = '[' THEN
                closed := false;
                first := true;
                out := out || '(';
                WHILE i <= n LOOP
                    lo := substr(p, i, 1);
                    i := i + 1;
                    IF lo = e AND i <= n THEN
                        lo := substr(p, i, 1);
                        i := i + 1;
                        IF lo = ']' THEN
                            closed := true;
                            EXIT;
                        END IF;
                    END IF;
                    hi := lo;
                    IF i + 1 <= n AND substr(p, i, 1) = '-' AND substr(p, i + 1, 1) <> e THEN
                        hi := substr(p, i + 1, 1);
                        i := i + 2;
                    END IF;
                    out := out || CASE WHEN first THEN '' ELSE '|' END || '['
                           || iizoq.similar_literal(lo)
                           || CASE WHEN hi = lo THEN '' ELSE '-' || iizoq.similar_literal(hi) END
                           || ']';
                    first := false;
                END LOOP;
                IF NOT closed THEN
                    RAISE EXCEPTION 'LIKE pattern has an unclosed character set'
                        USING ERRCODE = '22025';
                END IF;
                out := out || ')';
            ELSE
                out := out || iizoq.similar_literal(c);
            END IF;
        ELSIF c = '%' OR c = '_' THEN
            out := out || c;
        ELSE
            out := out || iizoq.similar_literal(c);
        END IF;
    END LOOP;
    RETURN out;
END
$$;

-- ---- Operators -------------------------------------------------------------

-- + on two texts joins them; -, *, / and % compute with the numbers they
-- hold, as in Ingres ('abc' + 'def', '10' - '4', '10' / '4'). Dates move by
-- intervals with PostgreSQL's own operators.
CREATE OR REPLACE FUNCTION iizoq.text_plus(a text, b text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT a || b $$;

CREATE OR REPLACE FUNCTION iizoq.text_minus(a text, b text) RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.number(a) - iizoq.number(b) $$;

CREATE OR REPLACE FUNCTION iizoq.text_times(a text, b text) RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT iizoq.number(a) * iizoq.number(b) $$;

-- Whole numbers divide to a whole number, as integers do.
CREATE OR REPLACE FUNCTION iizoq.text_divide(a text, b text) RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$
    SELECT CASE WHEN btrim(a) ~ '^[-+]?[0-9]+$' AND btrim(b) ~ '^[-+]?[0-9]+$'
                THEN trunc(iizoq.number(a) / iizoq.number(b))
                ELSE iizoq.number(a) / iizoq.number(b) END
$$;

CREATE OR REPLACE FUNCTION iizoq.text_modulo(a text, b text) RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT mod(iizoq.number(a), iizoq.number(b)) $$;

DO $$
DECLARE
    op record;
BEGIN
    FOR op IN SELECT * FROM (VALUES ('+', 'iizoq.text_plus'), ('-', 'iizoq.text_minus'),
                                    ('*', 'iizoq.text_times'), ('/', 'iizoq.text_divide'),
                                    ('%', 'iizoq.text_modulo')) AS o(name, fn)
    LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_operator o JOIN pg_namespace n ON n.oid = o.oprnamespace
                       WHERE n.nspname = 'iizoq' AND o.oprname = op.name) THEN
            EXECUTE format('CREATE OPERATOR iizoq.%s (LEFTARG = text, RIGHTARG = text, '
                           'FUNCTION = %s)', op.name, op.fn);
        END IF;
    END LOOP;
END
$$;
