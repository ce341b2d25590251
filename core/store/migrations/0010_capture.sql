-- Notas libres de una sesión de grabación, aparte del registro de la sesión.
CREATE TABLE capture_notes (
  session_id TEXT PRIMARY KEY,
  text TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);
