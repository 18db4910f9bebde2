-- The sample database of Velotab Browser: a small cycling club.
-- The build turns this file into sample.db3 (next to the program in the
-- build folder); open that file with Tools -> Connection -> Find.
--
-- It holds something of every kind the browser shows: tables and a view, a
-- table with AUTOINCREMENT (and so SQLite's own sqlite_sequence), an index, a
-- trigger, NULLs, REAL values, a BLOB and a table whose name has a blank.

PRAGMA foreign_keys = ON;
BEGIN;

-- club is NULL for a rider on their own; total_km is kept by the trigger
-- below; photo holds a thumbnail where one was sent in. The comments stay out
-- of the CREATE statements, which the table browser shows as they are stored.
CREATE TABLE riders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  club TEXT,
  joined TEXT NOT NULL,
  total_km REAL NOT NULL DEFAULT 0,
  photo BLOB
);

CREATE TABLE bikes (
  id INTEGER PRIMARY KEY,
  rider_id INTEGER NOT NULL REFERENCES riders(id),
  make TEXT NOT NULL,
  model TEXT,
  weight_kg REAL,
  year INTEGER
);

CREATE TABLE rides (
  id INTEGER PRIMARY KEY,
  rider_id INTEGER NOT NULL REFERENCES riders(id),
  bike_id INTEGER REFERENCES bikes(id),
  ride_date TEXT NOT NULL,
  distance_km REAL NOT NULL,
  climb_m INTEGER,
  note TEXT
);

CREATE TABLE "Service Log" (
  id INTEGER PRIMARY KEY,
  bike_id INTEGER NOT NULL REFERENCES bikes(id),
  serviced_on TEXT NOT NULL,
  "work done" TEXT NOT NULL,
  cost REAL
);

CREATE INDEX rides_by_rider ON rides(rider_id, ride_date);

-- Every new ride adds its distance to the rider's total.
CREATE TRIGGER rides_add_km AFTER INSERT ON rides
BEGIN
  UPDATE riders SET total_km = round(total_km + NEW.distance_km, 1) WHERE id = NEW.rider_id;
END;

CREATE VIEW ride_summary AS
  SELECT r.name AS rider, count(d.id) AS rides, round(sum(d.distance_km), 1) AS km,
         max(d.climb_m) AS best_climb
  FROM riders r LEFT JOIN rides d ON d.rider_id = r.id
  GROUP BY r.id
  ORDER BY km DESC;

INSERT INTO riders (name, club, joined, photo) VALUES
  ('Anna Berg',      'Harbour Wheelers', '2019-03-14', x'89504E470D0A1A0A0000000D49484452'),
  ('Tomas Lind',     'Harbour Wheelers', '2020-06-01', NULL),
  ('Mei Chen',       'Ridge Riders',     '2018-09-22', x'FFD8FFE000104A464946'),
  ('Jonas Keller',   NULL,               '2021-01-09', NULL),
  ('Sofia Marques',  'Ridge Riders',     '2022-04-30', NULL),
  ('Olu Adeyemi',    'Harbour Wheelers', '2017-11-05', NULL),
  ('Kari Nilsen',    NULL,               '2023-02-18', NULL),
  ('Lena Vogt',      'Ridge Riders',     '2020-08-12', NULL);

INSERT INTO bikes (id, rider_id, make, model, weight_kg, year) VALUES
  (1, 1, 'Brompton', 'C Line',     11.9, 2019),
  (2, 1, 'Canyon',   'Endurace 7',  8.4, 2022),
  (3, 2, 'Trek',     'FX 2',       12.3, 2020),
  (4, 3, 'Giant',    'TCR',         7.6, 2021),
  (5, 4, 'Surly',    'Long Haul',  13.8, NULL),
  (6, 5, 'Cube',     'Nuroad',      9.7, 2022),
  (7, 6, 'Gazelle',  NULL,         17.2, 2015),
  (8, 7, 'Specialized', 'Allez',    9.1, 2023),
  (9, 8, 'Bianchi',  'Via Nirone',  8.9, 2020);

-- Inserted after the trigger, so the riders' totals add up.
INSERT INTO rides (rider_id, bike_id, ride_date, distance_km, climb_m, note) VALUES
  (1, 2, '2024-04-06', 62.4, 540, 'Coast road, head wind'),
  (1, 1, '2024-04-09', 14.2, 80,  NULL),
  (1, 2, '2024-04-13', 88.0, 910, 'Club ride'),
  (2, 3, '2024-04-07', 23.5, 120, NULL),
  (2, 3, '2024-04-14', 31.8, 210, 'Flat tyre at km 20'),
  (3, 4, '2024-04-06', 104.7, 1630, 'Three climbs'),
  (3, 4, '2024-04-10', 45.0, 620, NULL),
  (3, 4, '2024-04-13', 121.3, 1985, 'Ridge loop'),
  (3, 4, '2024-04-16', 38.6, 410, NULL),
  (4, 5, '2024-04-08', 72.1, 480, 'Loaded, two bags'),
  (4, 5, '2024-04-09', 68.9, 530, NULL),
  (4, NULL, '2024-04-15', 12.0, NULL, 'Hire bike'),
  (5, 6, '2024-04-07', 55.5, 760, 'Gravel'),
  (5, 6, '2024-04-14', 49.2, 690, NULL),
  (6, 7, '2024-04-06', 8.3, 15, 'To the market'),
  (6, 7, '2024-04-11', 9.1, 20, NULL),
  (6, 7, '2024-04-13', 88.0, 910, 'Club ride'),
  (7, 8, '2024-04-12', 40.0, 300, 'First ride with the club'),
  (7, 8, '2024-04-16', 57.4, 455, NULL),
  (8, 9, '2024-04-06', 62.4, 540, 'Coast road'),
  (8, 9, '2024-04-10', 95.8, 1220, NULL),
  (8, 9, '2024-04-13', 88.0, 910, 'Club ride'),
  (8, 9, '2024-04-15', 33.3, 260, 'Recovery');

INSERT INTO "Service Log" (bike_id, serviced_on, "work done", cost) VALUES
  (2, '2024-03-02', 'New chain and cassette', 84.5),
  (3, '2024-04-15', 'Puncture repair', 6.0),
  (4, '2024-02-20', 'Brake pads, cable check', 32.9),
  (5, '2024-01-11', 'Wheel truing', NULL),
  (7, '2024-03-28', 'Hub gear service', 45.0),
  (9, '2024-04-01', 'Bar tape', 18.75);

COMMIT;
