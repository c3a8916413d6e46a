-- The Velmora database on SQLite.
--
-- Every table has a surrogate integer key "id" (the rowid): the table's order
-- is the key's order. Text columns carry their defined size, which the bound
-- edits use as their length limit (SQLite itself does not enforce it).
--
-- take_date is stored as fixed-width text 'YYYY-MM-DD HH:MM:SS', so that text
-- comparison is time order and a calendar-date bound written as
-- 'YYYY-MM-DD 00:00:00' compares correctly (see storage/SqlText.h).
--
-- Statements are separated by a line holding only ";". The line
-- "-- indexes --" divides the tables and the view from the indexes, so a bulk
-- load can build the indexes afterwards. The lines "-- change counter --"
-- and "-- indexes --" enclose the change counter, which the writing programs
-- add to a database made before it.

CREATE TABLE tab_line_info (
  id        INTEGER PRIMARY KEY,
  line_id   varchar(20) NOT NULL,
  line_name varchar(50)
)
;
CREATE TABLE tab_id_name (
  id       INTEGER PRIMARY KEY,
  produ_id varchar(20),
  line_id  varchar(20),
  tow_name varchar(50),
  ABC      varchar(1)
)
;
CREATE TABLE tab_cust_info (
  id        INTEGER PRIMARY KEY,
  cust_name varchar(50),
  "add"     varchar(100),
  tel_num   varchar(30)
)
;
CREATE TABLE tab_charge (
  id          INTEGER PRIMARY KEY,
  produ_id    varchar(20) NOT NULL,
  charge_time integer,
  bett_con    varchar(10),
  take_date   varchar(19) NOT NULL
    CHECK (take_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]')
)
;
CREATE VIEW v_charge_info AS
SELECT c.produ_id    AS produ_id,
       d.line_id     AS line_id,
       l.line_name   AS line_name,
       d.tow_name    AS tow_name,
       d.ABC         AS ABC,
       c.charge_time AS charge_time,
       c.bett_con    AS bett_con,
       c.take_date   AS take_date
FROM tab_charge c
LEFT JOIN tab_id_name d ON d.produ_id = c.produ_id
LEFT JOIN tab_line_info l ON l.line_id = d.line_id
;
-- change counter --
-- Raised by every change a long-running reader cannot tell from the readings'
-- count and highest key: a reading changed or removed, any change of the
-- register or the lines. Appending readings, what the collectors do, raises
-- nothing and costs them nothing. One row, id 1.
CREATE TABLE IF NOT EXISTS velmora_changes (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  n  INTEGER NOT NULL
)
;
INSERT OR IGNORE INTO velmora_changes (id, n) VALUES (1, 0)
;
CREATE TRIGGER IF NOT EXISTS velmora_charge_update AFTER UPDATE ON tab_charge
BEGIN UPDATE velmora_changes SET n = n + 1 WHERE id = 1; END
;
CREATE TRIGGER IF NOT EXISTS velmora_charge_delete AFTER DELETE ON tab_charge
BEGIN UPDATE velmora_changes SET n = n + 1 WHERE id = 1; END
;
CREATE TRIGGER IF NOT EXISTS velmora_id_name_insert AFTER INSERT ON tab_id_name
BEGIN UPDATE velmora_changes SET n = n + 1 WHERE id = 1; END
;
CREATE TRIGGER IF NOT EXISTS velmora_id_name_update AFTER UPDATE ON tab_id_name
BEGIN UPDATE velmora_changes SET n = n + 1 WHERE id = 1; END
;
CREATE TRIGGER IF NOT EXISTS velmora_id_name_delete AFTER DELETE ON tab_id_name
BEGIN UPDATE velmora_changes SET n = n + 1 WHERE id = 1; END
;
CREATE TRIGGER IF NOT EXISTS velmora_line_info_insert AFTER INSERT ON tab_line_info
BEGIN UPDATE velmora_changes SET n = n + 1 WHERE id = 1; END
;
CREATE TRIGGER IF NOT EXISTS velmora_line_info_update AFTER UPDATE ON tab_line_info
BEGIN UPDATE velmora_changes SET n = n + 1 WHERE id = 1; END
;
CREATE TRIGGER IF NOT EXISTS velmora_line_info_delete AFTER DELETE ON tab_line_info
BEGIN UPDATE velmora_changes SET n = n + 1 WHERE id = 1; END
;
-- indexes --
CREATE INDEX IF NOT EXISTS ix_line_info_line ON tab_line_info (line_id)
;
CREATE INDEX IF NOT EXISTS ix_id_name_produ ON tab_id_name (produ_id)
;
CREATE INDEX IF NOT EXISTS ix_id_name_line_tower ON tab_id_name (line_id, tow_name)
;
CREATE INDEX IF NOT EXISTS ix_id_name_tower ON tab_id_name (tow_name)
;
CREATE INDEX IF NOT EXISTS ix_charge_produ_date ON tab_charge (produ_id, take_date)
;
CREATE INDEX IF NOT EXISTS ix_charge_date ON tab_charge (take_date)
;
