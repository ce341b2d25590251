// Small evidence records for the component tests.
import type { Claim, EvidenceSpan, ReviewFinding, SourceRecord } from '../src/shared/records';

export function source(over: Partial<SourceRecord> = {}): SourceRecord {
  return {
    id: 's1',
    provider: 'PUBMED',
    confirmed_by: [],
    title: 'Ejercicio y mortalidad cardiovascular',
    authors: [{ family: 'García', given: 'Ana' }],
    journal: 'Rev Esp Cardiol',
    year: 2021,
    doi: '10.1016/j.rec.2021.01.001',
    pmid: '33909607',
    canonical_url: 'https://doi.org/10.1016/j.rec.2021.01.001',
    abstract_text: 'El ejercicio reduce el riesgo de muerte.',
    publication_types: [],
    evidence_type: 'RANDOMIZED_TRIAL',
    text_availability: 'ABSTRACT',
    notices: [],
    validation_status: 'VALIDATED',
    validation_level: 'TITLE_ABSTRACT',
    retrieved_at: '2025-03-07T10:00:00Z',
    last_checked_at: '2025-03-07T10:00:00Z',
    version: 1,
    funders: [],
    ...over,
  };
}

export function finding(over: Partial<ReviewFinding> = {}): ReviewFinding {
  return {
    id: 'f1',
    rule: 'OVERCERTAINTY',
    severity: 'REVIEW',
    message: 'La frase afirma con más certeza de la que da la fuente.',
    claim_id: 'c1',
    suggestion: 'Matiza: «puede reducir».',
    detector: 'rules',
    resolved: false,
    resolution_note: null,
    ...over,
  };
}

export function claim(over: Partial<Claim> = {}): Claim {
  return {
    id: 'c1',
    piece_id: 'p1',
    text: 'El ejercicio reduce la mortalidad un 30 %.',
    kind: 'FACTUAL',
    structure: {},
    evidence_type: 'UNKNOWN',
    links: [],
    status: 'REVISAR',
    validation_level: 'NONE',
    findings: [],
    needs_rereview: false,
    reviewed_fingerprint: null,
    created_at: '2025-03-07T10:00:00Z',
    updated_at: '2025-03-07T10:00:00Z',
    ...over,
  };
}

export function span(over: Partial<EvidenceSpan> = {}): EvidenceSpan {
  return {
    id: 'e1',
    source_id: 's1',
    location: 'ABSTRACT',
    quote: 'reduce el riesgo',
    char_start: 12,
    char_end: 28,
    quote_verified: true,
    created_at: '2025-03-07T10:00:00Z',
    ...over,
  };
}
