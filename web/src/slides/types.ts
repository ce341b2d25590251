// The deck records as the slides commands send and take them. Optional fields travel as null.

export type DeckKind = 'SLIDES' | 'CAROUSEL';
export type FontFamily = 'PLEX_SANS' | 'PLEX_SERIF' | 'PLEX_MONO';
export type TextAlign = 'LEFT' | 'CENTER' | 'RIGHT';
export type ElementKind =
  | 'TITLE'
  | 'TEXT'
  | 'BULLETS'
  | 'FIGURE'
  | 'TABLE'
  | 'QUOTE'
  | 'CHART'
  | 'CALLOUT'
  | 'BIBLIOGRAPHY'
  | 'COI'
  | 'SHAPE';

export interface Insets {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface SlideFormat {
  id: string;
  label: string;
  kind: DeckKind;
  width: number;
  height: number;
  safe: Insets;
  safe_note: string;
}

export interface DeckTheme {
  id: string;
  name: string;
  background: string;
  surface: string;
  text: string;
  muted: string;
  accent: string;
  accent_text: string;
  heading_font: FontFamily;
  body_font: FontFamily;
  logo_path?: string | null;
  show_logo: boolean;
  show_page_number: boolean;
  footer_text: string;
}

export interface TextStyle {
  size: number;
  bold: boolean;
  color?: string | null;
  shrink: boolean;
  align: TextAlign;
}

export interface Frame {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ChartSeries {
  name: string;
  values: Array<number | null>;
}

export type ElementContent =
  | { type: 'TITLE'; text: string; style: TextStyle }
  | { type: 'TEXT'; text: string; style: TextStyle }
  | { type: 'BULLETS'; items: string[]; ordered: boolean; style: TextStyle }
  | {
      type: 'FIGURE';
      image_id?: string | null;
      image_path?: string | null;
      alt: string;
      caption: string;
      fit: 'CONTAIN' | 'COVER';
    }
  | { type: 'TABLE'; header: boolean; rows: string[][]; caption: string; style: TextStyle }
  | { type: 'QUOTE'; text: string; attribution: string; source_id?: string | null; style: TextStyle }
  | {
      type: 'CHART';
      chart: 'BAR' | 'HORIZONTAL_BAR' | 'LINE';
      title: string;
      categories: string[];
      series: ChartSeries[];
      unit: string;
      data_source_note: string;
      source_id?: string | null;
      style: TextStyle;
    }
  | { type: 'CALLOUT'; label: string; text: string; tone: 'ACCENT' | 'NEUTRAL'; style: TextStyle }
  | { type: 'BIBLIOGRAPHY'; title: string; source_ids: string[]; style: TextStyle }
  | { type: 'COI'; title: string; include_all: boolean; conflict_ids: string[]; style: TextStyle }
  | {
      type: 'SHAPE';
      shape: 'RECTANGLE' | 'ELLIPSE' | 'LINE';
      fill?: string | null;
      stroke?: string | null;
      stroke_width: number;
    };

export type ContentOf<K extends ElementKind> = Extract<ElementContent, { type: K }>;
export type ChartContent = ContentOf<'CHART'>;

export interface SlideElement {
  id: string;
  frame: Frame;
  content: ElementContent;
  locked: boolean;
}

export interface Slide {
  id: string;
  name: string;
  elements: SlideElement[];
  background?: string | null;
  notes: string;
  hidden: boolean;
}

export interface Deck {
  schema_version: number;
  id: string;
  project_id: string;
  title: string;
  kind: DeckKind;
  format: SlideFormat;
  theme: DeckTheme;
  slides: Slide[];
  revision: number;
  piece_id?: string | null;
  created_at: string;
  updated_at: string;
}

export interface SlidesPresets {
  formats: SlideFormat[];
  themes: DeckTheme[];
  max_slides: number;
  max_elements_per_slide: number;
  max_chunk_bytes: number;
}

export interface DeckSummary {
  id: string;
  project_id: string;
  title: string;
  kind: DeckKind;
  format_label: string;
  width: number;
  height: number;
  slide_count: number;
  revision: number;
  archived: boolean;
  created_at: string;
  updated_at: string;
  piece_id?: string | null;
}

export interface TemplateSummary {
  id: string;
  name: string;
  description: string;
  kind: DeckKind;
  format_id: string;
  slide_count: number;
  created_at: string;
}

export interface DeckImage {
  id: string;
  project_id: string;
  path: string;
  sha256: string;
  mime: string;
  size_bytes: number;
  width: number;
  height: number;
  original_name: string;
  license: string;
  source_url: string | null;
  created_at: string;
  present: boolean;
}

export interface UploadBegun {
  upload_id: string;
  max_chunk_bytes: number;
}

export interface HistoryEntry {
  version: number;
  summary: string;
  created_at: string;
}

export interface DeckExportClearance {
  deck_id: string;
  linked: boolean;
  piece_id: string | null;
  piece_title: string | null;
  review_status: string | null;
  human_approved: boolean;
  blocking: string[];
  draft_only_reasons: string[];
  can_export_final: boolean;
  can_export_draft: boolean;
}

export interface ExportBatch {
  batch_id: string;
  deck_id: string;
  deck_revision: number;
  dir: string;
  privacy_checked: boolean;
  privacy_note: string;
  draft: boolean;
}

export type ExportFormat = 'PNG' | 'PDF' | 'PPTX' | 'MANIFEST';

export interface ExportedFile {
  id: string;
  deck_id: string;
  batch_id: string;
  deck_revision: number;
  format: ExportFormat;
  file_name: string;
  path: string;
  size_bytes: number;
  sha256: string;
  created_at: string;
  present: boolean;
}

export interface DeckCreateArgs {
  title: string;
  format_id: string;
  custom_format?: SlideFormat;
  theme_id?: string;
  template_id?: string;
  project_id?: string;
  piece_id?: string;
}

export interface SaveOptions {
  snapshot?: boolean;
  summary?: string;
}

export interface ManifestReview {
  piece_id: string;
  piece_title: string;
  draft_reasons: string[];
  [key: string]: unknown;
}
export interface ExportManifest {
  schema_version: number;
  app_version: string;
  deck_id: string;
  deck_title: string;
  deck_revision: number;
  project_id: string;
  batch_id: string;
  format: SlideFormat;
  slide_count: number;
  files: ExportedFile[];
  sources: unknown[];
  missing_source_ids: string[];
  preflight: unknown;
  privacy_checked: boolean;
  privacy_note: string;
  review_note: string;
  draft: boolean;
  review: ManifestReview | null;
  generated_at: string;
}
export interface ExportFinished {
  manifest: ExportManifest;
  manifest_file: ExportedFile;
}
