// The sections of the settings page, in the order of its left pane; the first one is the default.
import type { ComponentType } from 'react';
import type { IconName } from '../../events/icons';
import { LicencesSection, ShortcutsSection, TranscriptionSection } from './GeneralSections';
import { PrivacySection } from './PrivacySection';
import { ProvidersSection } from './ProvidersSection';
import { CapabilitiesSection, DiagnosticsSection, StorageSection } from './SystemSections';

export interface SettingsSection {
  /** The value of the address's `seccion` parameter. */
  slug: string;
  label: string;
  icon: IconName;
  Component: ComponentType;
}

export const settingsSections: SettingsSection[] = [
  { slug: 'modelos', label: 'Transcripción', icon: 'mic', Component: TranscriptionSection },
  { slug: 'privacidad', label: 'Privacidad y red', icon: 'lock', Component: PrivacySection },
  { slug: 'proveedores', label: 'Otros proveedores', icon: 'sliders', Component: ProvidersSection },
  { slug: 'capacidades', label: 'Capacidades y hardware', icon: 'cpu', Component: CapabilitiesSection },
  { slug: 'atajos', label: 'Atajos de teclado', icon: 'keyboard', Component: ShortcutsSection },
  { slug: 'almacenamiento', label: 'Almacenamiento', icon: 'disk', Component: StorageSection },
  { slug: 'licencias', label: 'Licencias', icon: 'book', Component: LicencesSection },
  { slug: 'diagnostico', label: 'Diagnóstico', icon: 'help', Component: DiagnosticsSection },
];

/** The section an address names, or the first one for a missing or unknown slug. */
export function sectionFor(slug: string | null | undefined): SettingsSection {
  return settingsSections.find((s) => s.slug === slug) ?? settingsSections[0]!;
}
