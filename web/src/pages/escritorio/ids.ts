// Ids made in the page: a random UUID when the platform offers one, else 16 random bytes as 32
// lower-case hex digits. Never Math.random.
export function newId(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = c.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
