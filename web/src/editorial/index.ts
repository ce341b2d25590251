// The editorial module shared by the script desk, the publications and the profile pages.
export * from './api';
export * from './labels';
export { ChipListField, FileField } from './fields';
export { editorialClasses } from './styles';
