-- Clave de cada entrada del índice de búsqueda: (palabra de entidad, id) → rowid de su fila en
-- search_index. Sustituir o quitar una entrada toca solo sus propias filas, sin recorrer el índice.
CREATE TABLE search_keys (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  entry INTEGER NOT NULL,
  PRIMARY KEY (entity_type, entity_id)
) WITHOUT ROWID;

-- Las entradas ya guardadas reciben su clave. Solo las de palabra e id de texto: son las únicas
-- que un escritor podía alcanzar; las demás siguen en el índice tal como estaban.
INSERT INTO search_keys(entity_type, entity_id, entry)
SELECT entity_type, entity_id, max(rowid)
  FROM search_index
 WHERE typeof(entity_type) = 'text' AND typeof(entity_id) = 'text'
 GROUP BY entity_type, entity_id;

-- De una entidad con varias filas queda la última escrita; las anteriores ya estaban sustituidas.
DELETE FROM search_index
 WHERE typeof(entity_type) = 'text' AND typeof(entity_id) = 'text'
   AND rowid NOT IN (SELECT entry FROM search_keys);
