-- Lo que el usuario quitó a mano de las afirmaciones y la detección no debe volver a poner.
-- Frases cuya afirmación borró, por ámbito de extracción ("script:{id}" o "piece:{id}") y clave.
CREATE TABLE evidence_claim_withdrawals (
  scope TEXT NOT NULL,
  claim_key TEXT NOT NULL,
  withdrawn_at TEXT NOT NULL,
  PRIMARY KEY (scope, claim_key)
);

-- Fuentes que desenlazó de una afirmación: el enlace automático no las vuelve a añadir.
CREATE TABLE evidence_claim_unlinked (
  claim_id TEXT NOT NULL,
  source_id TEXT NOT NULL,
  unlinked_at TEXT NOT NULL,
  PRIMARY KEY (claim_id, source_id)
);
