// What the page benchmarks record in the page, installed before the page loads
// (`page.addInitScript(pageRecorder)`): every door call's command, start, end and answer size,
// and every frame's end and interval, in `globalThis.__bench`. Self-contained: it runs in the
// page, not here.
export function pageRecorder() {
  const rec = { calls: [], frames: [], last: 0 };
  globalThis.__bench = rec;
  const plain = globalThis.fetch.bind(globalThis);
  globalThis.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    if (!url.endsWith('/ipc/invoke')) return plain(input, init);
    // The name from the body's start (a large body is a Blob, read on the side): reading a
    // select-all's body whole would itself hold the page for the frame being measured.
    const nameIn = (text) => /^\{"cmd":"([^"]*)"/.exec(text)?.[1] ?? '?';
    const sent = init?.body;
    const entry = {
      cmd: typeof sent === 'string' ? nameIn(sent.slice(0, 200)) : '?',
      start: performance.now(),
      end: null,
    };
    if (sent instanceof Blob)
      void sent
        .slice(0, 200)
        .text()
        .then((t) => (entry.cmd = nameIn(t)));
    rec.calls.push(entry);
    const res = await plain(input, init);
    const body = await res.clone().arrayBuffer();
    entry.end = performance.now();
    entry.bytes = body.byteLength;
    return res;
  };
  const tick = (t) => {
    if (rec.last) rec.frames.push([t, t - rec.last]);
    rec.last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}
