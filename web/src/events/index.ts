// The frame's public surface for pages.
export { callRpc, toRpcError, RpcError, isDesktopShell, configureLocalServer, localServer, mediaUrl, previewUrl, previewFrameUrl, pickDirectory } from './rpc';
export { listenAppEvents, startEventBridge, onAppEvent, useAppEvent, useEntityChanged, invalidateForEvent } from './bridge';
export { useAppStore, jobStateLabels, activeJobs, isActiveJob } from './store';
export { toast, useToastStore } from './toast';
export { waitForJob } from './waitForJob';
export { formatDuration, formatBytes, formatDate } from './format';
export * from './kit';
