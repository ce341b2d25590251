// The brand kit's records as the back end sends them, and the commands of the brand studio. Font,
// logo and sheet files go as chunked uploads into the brand upload store: begin, pieces in order,
// then a commit with the SHA-256 of the whole file.
import { callRpc } from '../events/rpc';
import { sha256Hex, uploadInChunks } from '../slides/api';

export type BuiltinFamily = 'PLEX_SANS' | 'PLEX_SERIF' | 'PLEX_MONO';
export type FontChoice = { source: 'BUILTIN'; family: BuiltinFamily } | { source: 'IMPORTED'; font_id: string };
export type LogoShape = 'CIRCLE' | 'ROUNDED_SQUARE' | 'NONE';
export type LogoLayout = 'MARK' | 'HORIZONTAL' | 'STACKED';
export type MarkColor = 'PRIMARY' | 'ACCENT' | 'TEXT';

export interface LogoDesign {
  initials: string;
  shape: LogoShape;
  layout: LogoLayout;
  color: MarkColor;
  show_tagline: boolean;
}

export type LogoChoice = { kind: 'NONE' } | { kind: 'IMPORTED'; asset_id: string } | { kind: 'GENERATED'; design: LogoDesign };

export interface Palette {
  primary: string;
  secondary: string;
  accent: string;
  text: string;
  background: string;
}
export type PaletteSlot = keyof Palette;

export interface SubtitleOptions {
  look: 'OUTLINE' | 'BRAND_BOX' | 'DARK_BOX';
  font: 'HEADING' | 'BODY';
  size_rel: number;
  position: 'TOP' | 'MIDDLE' | 'BOTTOM';
  uppercase: boolean;
  max_chars_per_line: number;
  max_lines: number;
}

export interface BrandKit {
  schema_version: number;
  public_name: string;
  tagline: string;
  palette: Palette;
  seed_color?: string;
  typography: { heading: FontChoice; body: FontChoice };
  logo: LogoChoice;
  subtitles: SubtitleOptions;
  lower_third: { bar: 'PRIMARY' | 'ACCENT' | 'DARK'; show_logo: boolean };
  safe_margin_pct: number;
  slide: { show_logo: boolean; show_page_number: boolean; footer: 'NONE' | 'NAME' | 'NAME_AND_TAGLINE' };
}

export interface BrandFont {
  id: string;
  family: string;
  style: string;
  display_name: string;
  weight: number;
  italic: boolean;
  format: string;
  license: string;
  present: boolean;
}

export interface BrandLogo {
  asset_id: string;
  format: string;
  path: string;
  width: number;
  height: number;
  original_name: string;
  license: string;
  source_url: string | null;
  notes: string[];
  present: boolean;
}

export interface FontPair {
  id: string;
  label: string;
  description: string;
  heading: BuiltinFamily;
  body: BuiltinFamily;
}

export interface BrandSnapshot {
  kit: BrandKit;
  saved: boolean;
  revision: number;
  updated_at: string | null;
  profile_differs: boolean;
  name_consent: boolean;
  can_undo: boolean;
  fonts: BrandFont[];
  logos: BrandLogo[];
  /** Suggested heading and body pairs; older back ends leave it out. */
  pairs?: FontPair[];
  exact_frame_available: boolean;
  registry_notice: string;
  max_chunk_bytes: number;
}

export interface PaletteProposal {
  id: string;
  harmony: string;
  scheme: 'LIGHT' | 'DARK';
  label: string;
  description: string;
  palette: Palette;
  primary_adjusted: boolean;
}

export interface ContrastCheck {
  id: string;
  label: string;
  usage: string;
  foreground: string;
  background: string;
  ratio: number;
  required: number;
  kind: 'TEXT' | 'GRAPHIC';
  passes: boolean;
  fix: { token: 'PRIMARY' | 'SECONDARY' | 'ACCENT' | 'TEXT' | 'BACKGROUND'; color: string; ratio: number } | null;
}

export interface LogoArt {
  variant: 'COLOR' | 'MONO' | 'NEGATIVE';
  width: number;
  height: number;
  svg: string;
  backdrop: string;
}

export interface LogoSet {
  variants: LogoArt[];
  mark: LogoArt;
  notes: string[];
}

export interface FontFaceRef {
  family: string;
  builtin: BuiltinFamily | null;
  /** The imported face's file; null for a built-in one. */
  path: string | null;
  /** Whether its licence lets it be embedded in a PDF, and subset there. */
  pdf: boolean;
  subset: boolean;
}

export interface Derivation {
  kit: BrandKit;
  visual: Record<string, unknown>;
  colors: { on_primary: string; on_accent: string; muted: string; darkest: string; lightest: string };
  checks: ContrastCheck[];
  failing: number;
  rec_warning: string | null;
  logos: LogoSet | null;
  logo_error: string | null;
  imported_logo: BrandLogo | null;
  video: Array<Record<string, unknown>>;
  heading_font: FontFaceRef;
  body_font: FontFaceRef;
  footer_text: string;
  tokens: unknown;
}

export interface KitVersion {
  version: number;
  summary: string;
  created_at: string;
}

export type Aspect = 'HORIZONTAL16X9' | 'VERTICAL9X16';

export interface ExactFrame {
  path: string;
  width: number;
  height: number;
  aspect: Aspect;
}

export type SheetFileKind = 'PDF' | 'SVG' | 'PNG' | 'TOKENS' | 'MANIFEST';

export interface SheetFile {
  id: string;
  batch_id: string;
  kit_revision: number;
  kind: SheetFileKind;
  file_name: string;
  path: string;
  size_bytes: number;
  sha256: string;
  created_at: string;
  present: boolean;
}

export interface SheetBatch {
  batch_id: string;
  kit_revision: number;
  dir: string;
  files: SheetFile[];
}

export interface SheetFinished {
  batch_id: string;
  dir: string;
  files: SheetFile[];
}

export interface ImportOrigin {
  original_name: string;
  license: string;
  source_url: string | null;
}

interface UploadBegun {
  upload_id: string;
  max_chunk_bytes: number;
}

const BRAND_UPLOADS = { chunk: 'brand.upload_chunk', abort: 'brand.upload_abort' };

/** One file through a brand upload: `begin` opens it, the pieces go in turn, `commit` closes it. */
async function sendBrandFile<T>(begin: string, args: unknown, bytes: Uint8Array, commit: string): Promise<T> {
  const begun = await callRpc<UploadBegun>(begin, args);
  await uploadInChunks(begun, bytes, BRAND_UPLOADS);
  return callRpc<T>(commit, { upload_id: begun.upload_id, sha256: await sha256Hex(bytes) });
}

export const brandApi = {
  get: () => callRpc<BrandSnapshot>('brand.get'),
  proposals: (seed: string) => callRpc<PaletteProposal[]>('brand.proposals', { seed }),
  derive: (kit: BrandKit) => callRpc<Derivation>('brand.derive', { kit }),
  /** Saves with the default summary. */
  save: (kit: BrandKit) => callRpc<BrandSnapshot>('brand.save', { kit }),
  history: () => callRpc<KitVersion[]>('brand.history'),
  restore: (version: number) => callRpc<BrandSnapshot>('brand.restore', { version }),
  undo: () => callRpc<BrandSnapshot>('brand.undo'),
  videoFrame: (kit: BrandKit, aspect: Aspect) => callRpc<ExactFrame>('brand.video_frame', { kit, aspect }),
  importFont: (origin: ImportOrigin, bytes: Uint8Array) =>
    sendBrandFile<BrandFont>('brand.font_begin', origin, bytes, 'brand.font_commit'),
  importLogo: (origin: ImportOrigin, bytes: Uint8Array) =>
    sendBrandFile<BrandLogo>('brand.logo_begin', origin, bytes, 'brand.logo_commit'),
  deleteFont: (id: string) => callRpc<boolean>('brand.font_delete', { id }),
  sheetBegin: () => callRpc<SheetBatch>('brand.sheet_begin', {}),
  sheetFile: (batchId: string, kind: 'PDF' | 'PNG', fileName: string, bytes: Uint8Array) =>
    sendBrandFile<SheetFile>(
      'brand.sheet_file_begin',
      { batch_id: batchId, kind, file_name: fileName },
      bytes,
      'brand.sheet_file_commit',
    ),
  sheetFinish: (batchId: string) => callRpc<SheetFinished>('brand.sheet_finish', { batch_id: batchId }),
  sheetLatest: () => callRpc<SheetFinished | null>('brand.sheet_latest'),
};
