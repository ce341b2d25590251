// The records the profile page reads and writes, as the editorial commands answer them.

export interface Affiliation {
  organization: string;
  role?: string | null;
  department?: string | null;
  start_year?: number | null;
  end_year?: number | null;
  origin: string;
}

export interface BrandVoice {
  formality: number;
  technical_level: number;
  pace_wpm: number;
  own_expressions: string[];
  forbidden_expressions: string[];
  allowed_hooks: string[];
  default_cta: string;
  grammatical_person: string;
  approved_examples: string[];
  preferred_length_words: number;
}

export interface BrandProfile {
  identity_id: string;
  full_name: string;
  professional_title: string;
  specialty: string;
  bio: string;
  affiliations: Affiliation[];
  voice: BrandVoice;
  visual: unknown;
  name_image_consent: boolean;
  name_image_consent_at?: string | null;
  occupation: string;
  focus_areas: unknown[];
  onboarding_completed_at?: string | null;
  updated_at: string;
}

export interface OrcidImport {
  orcid_id: string;
  full_name?: string | null;
  affiliations: Affiliation[];
  works: unknown[];
  unresolved_titles: string[];
  fetched_at: string;
}

export interface ApplyOrcidResult {
  profile: BrandProfile;
  affiliations_added: number;
  works_available: number;
}

export interface EditorialLine {
  id: string;
  name: string;
  audience: string;
  keywords: string[];
  pubmed_queries: string[];
  cadence_days: number;
  exclusions: string[];
  evidence_types: string[];
  language_notes: string;
  archived: boolean;
}

export interface LineDeleteOutcome {
  deleted: boolean;
  archived: boolean;
  in_use_by: number;
}

export interface ConflictDisclosure {
  id: string;
  entity: string;
  relationship: string;
  products: string[];
  topics: string[];
  period_start?: string | null;
  period_end?: string | null;
  statement: string;
  sponsored_content: boolean;
}

export interface MemoryItem {
  id: string;
  kind: string;
  line_id?: string | null;
  key: string;
  value: string;
  note: string;
  origin: string;
  hits: number;
  expires_at?: string | null;
}

export interface MemoryState {
  enabled: boolean;
  items: MemoryItem[];
  expired: number;
  explanation: string;
}

export interface AudienceProfile {
  audience: string;
  label: string;
  description: string;
  max_sentence_words: number;
  target_readability_min: number;
  target_readability_max: number;
  max_term_density: number;
  guidance: string[];
}

export interface BrandFace {
  source: string;
  family?: string | null;
  font_id?: string | null;
}

export interface BrandSnapshot {
  kit: {
    palette: { primary: string; secondary: string; accent: string; text: string; background: string };
    typography: { heading: BrandFace; body: BrandFace };
    logo?: { kind?: string | null; asset_id?: string | null } | null;
    public_name?: string | null;
    tagline?: string | null;
  };
  saved: boolean;
  logos: Array<{ asset_id: string; original_name: string; license: string }>;
  fonts: Array<{ id: string; family: string }>;
  updated_at?: string | null;
}
