-- Pieza a la que pertenece una presentación; NULL para una presentación independiente.
ALTER TABLE decks ADD COLUMN piece_id TEXT;
CREATE INDEX idx_decks_piece ON decks(piece_id);

-- Enlace inicial desde las publicaciones que ya nombraban la presentación.
UPDATE decks
   SET piece_id = (SELECT publication_meta.piece_id
                     FROM publication_meta
                    WHERE publication_meta.deck_id = decks.id
                    LIMIT 1)
 WHERE piece_id IS NULL
   AND id IN (SELECT deck_id FROM publication_meta WHERE deck_id IS NOT NULL);

-- La columna y el documento dicen lo mismo.
UPDATE decks
   SET data = json_set(data, '$.piece_id', piece_id)
 WHERE piece_id IS NOT NULL;
