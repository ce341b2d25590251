-- Texto analizado por última vez para cada sujeto cuyos hallazgos se guardaron: su SHA-256.
-- La revisión de una pieza analiza de nuevo su texto solo cuando ha cambiado desde entonces.
CREATE TABLE privacy_scanned_texts (
  subject_type TEXT NOT NULL,
  subject_id TEXT NOT NULL,
  text_sha256 TEXT NOT NULL,
  scanned_at TEXT NOT NULL,
  PRIMARY KEY (subject_type, subject_id)
);
