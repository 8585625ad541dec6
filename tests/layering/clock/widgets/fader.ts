export function fadeLater(run: () => void): void {
  setTimeout(run, 100);
  const started = performance.now();
  window.requestAnimationFrame(() => run());
  globalThis.clearInterval(started);
}
