// The slides area's command table and the deck records.
export * from './types';
export { slidesApi, uploadInChunks, sha256Hex, CHUNK_CEILING, type UploadFile } from './api';
