import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeFetch, ok } from './helpers';
import { AI_REQUEST_SUBJECT, EXPORT_SUBJECT, privacyApi } from '../src/api/privacy';
import { aiApi, aiTaskLabel, aiTaskLabels, aiTasks } from '../src/api/ai';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('privacy and AI command tables send the back end keys exactly', () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ['scanText without persist', () => privacyApi.scanText('script', 's1', 'hola'), 'privacy.scan_text', { subject_type: 'script', subject_id: 's1', text: 'hola', persist: false }],
    ['scanText persisted', () => privacyApi.scanText(AI_REQUEST_SUBJECT, 'tok', 'x', true), 'privacy.scan_text', { subject_type: 'ai_request', subject_id: 'tok', text: 'x', persist: true }],
    ['findings without a filter', () => privacyApi.findings(), 'privacy.findings', {}],
    ['findings of a subject', () => privacyApi.findings({ subject_type: 'deck', subject_id: 'd1' }), 'privacy.findings', { subject_type: 'deck', subject_id: 'd1' }],
    ['resolve without a note', () => privacyApi.resolve('f1', 'REDACTED'), 'privacy.finding_resolve', { id: 'f1', resolution: 'REDACTED' }],
    ['resolve with a reason', () => privacyApi.resolve('f1', 'ACCEPTED_RISK', 'cita pública'), 'privacy.finding_resolve', { id: 'f1', resolution: 'ACCEPTED_RISK', note: 'cita pública' }],
    ['exportReview', () => privacyApi.exportReview('p1'), 'privacy.export_review', { piece_id: 'p1' }],
    ['scanExport', () => privacyApi.scanExport('p1', '/a.mp4', 1500), 'privacy.scan_export_start', { piece_id: 'p1', file: '/a.mp4', every_ms: 1500 }],
    ['storageReport', () => privacyApi.storageReport(), 'privacy.storage_report', null],
    ['clearCache', () => privacyApi.clearCache(), 'privacy.cache_clear', null],
    ['diagnostics', () => privacyApi.diagnostics(), 'privacy.diagnostics', null],
    ['saveDiagnostics', () => privacyApi.saveDiagnostics(), 'privacy.diagnostics_save', null],
    ['consents of every project', () => aiApi.consents(), 'ai.consents', {}],
    ['consents of one project', () => aiApi.consents('proj-1'), 'ai.consents', { project_id: 'proj-1' }],
    ['revokeConsent', () => aiApi.revokeConsent('c1'), 'ai.consent_revoke', { id: 'c1' }],
    ['authorize', () => aiApi.authorize('tok', 'PROJECT'), 'ai.authorize', { token: 'tok', scope: 'PROJECT' }],
    ['providers', () => aiApi.providers(), 'ai.providers', null],
  ])('%s', async (_, call, cmd, args) => {
    const { sent } = fakeFetch(() => ok(null));
    await call();
    expect(sent[0]!.body).toEqual({ cmd, args });
  });
});

describe('AI vocabulary', () => {
  it('labels every task in the listing order and shows unknown codes unchanged', () => {
    expect(Object.keys(aiTaskLabels)).toEqual([...aiTasks]);
    expect(aiTaskLabels.CLAIM_CHECK).toBe('Contraste de afirmaciones');
    expect(aiTaskLabel('NUEVA_TAREA')).toBe('NUEVA_TAREA');
    expect(aiTaskLabel('toString')).toBe('toString');
  });

  it('fixes the two subject types of the frame', () => {
    expect([EXPORT_SUBJECT, AI_REQUEST_SUBJECT]).toEqual(['export', 'ai_request']);
  });
});
