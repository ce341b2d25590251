-- Huella de cada hallazgo guardado, para que las decisiones sobrevivan a un nuevo análisis
-- sin guardar el dato detectado.
CREATE TABLE privacy_finding_meta (
  finding_id TEXT PRIMARY KEY,
  fingerprint TEXT NOT NULL,
  subject_type TEXT NOT NULL,
  subject_id TEXT NOT NULL
);
CREATE INDEX idx_privacy_meta_subject ON privacy_finding_meta(subject_type, subject_id);
CREATE INDEX idx_privacy_meta_fp ON privacy_finding_meta(fingerprint);

-- Memoria de decisiones: falsos positivos confirmados y riesgos aceptados.
CREATE TABLE privacy_memory (
  fingerprint TEXT NOT NULL,
  scope TEXT NOT NULL,
  resolution TEXT NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (fingerprint, scope)
);

-- Trayectoria de un hallazgo a lo largo de los fotogramas: un rectángulo por fotograma
-- muestreado, para que la edición pueda construir máscaras con seguimiento temporal.
CREATE TABLE privacy_frame_tracks (
  finding_id TEXT NOT NULL,
  at_ns INTEGER NOT NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  PRIMARY KEY (finding_id, at_ns)
);

-- Proveedores de IA. La clave de acceso vive en el llavero del sistema, nunca en esta tabla.
CREATE TABLE ai_providers (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  label TEXT NOT NULL,
  base_url TEXT NOT NULL,
  model TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  tasks TEXT NOT NULL DEFAULT '[]',
  task_models TEXT NOT NULL DEFAULT '{}',
  timeout_secs INTEGER NOT NULL DEFAULT 120,
  max_output_tokens INTEGER NOT NULL DEFAULT 8000,
  input_price_per_mtok REAL,
  output_price_per_mtok REAL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
