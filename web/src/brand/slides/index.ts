// The slide renderer: layout, charts, fonts and drawing, utilities and the brand theme.
export * from './utils';
export * from './fonts';
export * from './layout';
export * from './charts';
export * from './draw';
export * from './theme';
