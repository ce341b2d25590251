-- Formato y tamaño de fotograma de cada revisión y de los hallazgos que vio.
ALTER TABLE privacy_export_scans ADD COLUMN format TEXT;
ALTER TABLE privacy_export_scans ADD COLUMN frame_width INTEGER;
ALTER TABLE privacy_export_scans ADD COLUMN frame_height INTEGER;
ALTER TABLE privacy_finding_meta ADD COLUMN format TEXT;
ALTER TABLE privacy_finding_meta ADD COLUMN frame_width INTEGER;
ALTER TABLE privacy_finding_meta ADD COLUMN frame_height INTEGER;
