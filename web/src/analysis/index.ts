// The analysis area of the front end: its command table, the onboarding's transcription step, the
// speech-models panel of the settings and the local transcription button.
export * from './api';
export { TranscriptionSetupStep, setupReady } from './TranscriptionSetupStep';
export { ModelsPanel, CapabilityRow } from './modelos/ModelsPanel';
export { TranscriptionModePanel } from './modelos/TranscriptionModePanel';
export { VocabularyEditor, vocabularyDraft } from './modelos/VocabularyEditor';
export { LocalTranscribeButton } from './modelos/LocalTranscribeButton';
