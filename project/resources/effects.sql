-- The effects database the program starts with: the schema at version 5 and
-- one processor and one built-in collection per built-in effect processor.
-- Their settings (keyed archives) come from effects-settings.plist.
CREATE TABLE t_global (version INTEGER NOT NULL);
CREATE TABLE t_processor (
  processorID INTEGER PRIMARY KEY,
  identifier TEXT,
  title TEXT,
  manufacturer TEXT,
  snapshot BLOB,
  isMissing INTEGER NOT NULL DEFAULT 0);
CREATE TABLE t_collection (
  collectionID INTEGER PRIMARY KEY,
  name TEXT,
  category TEXT,
  isBuiltIn INTEGER NOT NULL DEFAULT 0,
  isCustom INTEGER NOT NULL DEFAULT 0,
  isFavorite INTEGER NOT NULL DEFAULT 0,
  lastUsed TEXT);
CREATE TABLE t_setting (
  processorID INTEGER,
  collectionID INTEGER,
  settings BLOB);
CREATE INDEX i_processor_identifier ON t_processor (identifier);
CREATE INDEX i_setting_collection ON t_setting (collectionID);

INSERT INTO t_global (version) VALUES (5);

INSERT INTO t_processor (processorID, identifier, title, manufacturer) VALUES
  (1, 'TNZDitherAudioProcessor', 'Tellvane Dither', 'Tellvane'),
  (2, 'CrossfeedAudioProcessor', 'Crossfeed', 'Sonavel'),
  (3, 'InvertPhaseAudioProcessor', 'Invert Phase', 'Sonavel'),
  (4, 'RemoveDCAudioProcessor', 'Remove DC', 'Sonavel'),
  (5, 'MSEncoderAudioProcessor', 'Mid/Side Encoder', 'Sonavel'),
  (6, 'MSDecoderAudioProcessor', 'Mid/Side Decoder', 'Sonavel'),
  (7, 'SumChannelsAudioProcessor', 'Sum Channels', 'Sonavel');

INSERT INTO t_collection (collectionID, name, category, isBuiltIn) VALUES
  (1, 'Tellvane Dither', 'utility', 1),
  (2, 'Crossfeed', 'utility', 1),
  (3, 'Invert Phase', 'utility', 1),
  (4, 'Remove DC', 'utility', 1),
  (5, 'Mid/Side Encoder', 'utility', 1),
  (6, 'Mid/Side Decoder', 'utility', 1),
  (7, 'Sum Channels', 'utility', 1);
