// Class names of the profile page's style sheet (editorial.css), shared by the editorial pages.
import './editorial.css';

export const editorialClasses = {
  frame: 'lv-ed-frame',
  header: 'lv-ed-header',
  tabs: 'lv-ed-tabs',
  section: 'lv-ed-section',
  group: 'lv-ed-group',
  form: 'lv-ed-form',
  formGrid: 'lv-ed-form__grid',
  chipField: 'lv-ed-chipfield',
  chipFieldRow: 'lv-ed-chipfield__row',
  chipFieldRowHinted: 'lv-ed-chipfield__row--hinted',
  chipList: 'lv-ed-chips',
  facts: 'lv-ed-facts',
  factsRow: 'lv-ed-facts__row',
  rowList: 'lv-ed-rows',
  row: 'lv-ed-row',
  rowMain: 'lv-ed-row__main',
  rowMeta: 'lv-ed-row__meta',
  saveBar: 'lv-ed-savebar',
  colorField: 'lv-ed-color',
  swatch: 'lv-ed-swatch',
  swatches: 'lv-ed-swatches',
  lowerThirdPreview: 'lv-ed-lowerthird',
  subtitlePreview: 'lv-ed-subtitle',
  logoBox: 'lv-ed-logo',
} as const;
