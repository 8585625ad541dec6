// The one module that knows how the page reaches the core. Two doors exist:
// - the window: a WebKit script message handler that replies, and events pushed by the core
//   through `window.__orlixEvent(name, payload)`;
// - the loopback door: HTTP on 127.0.0.1 (`/ipc/invoke`, `/ipc/emit`, Server-Sent Events on
//   `/ipc/events`, pictures under `/asset/`), authorised by the cookie the first load set.
// Calls reject with the core's plain error text.
//
// Commands and events are typed by the generated map (./generated/ipc-map.ts, written from the
// core's command declarations): only declared names with their argument and payload shapes
// compile. The window operations and the shell operations (updater, restart) are no commands
// and stay outside the map; they are typed here.
import type { Commands, CoreEvents, PageEvents } from '../generated/ipc-map';
import { pageClock, sleep, type Clock } from './clock';
import { payloadFits } from './event-payloads';

export type * from '../generated/ipc-map';
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];
// A command whose keys are all optional may be called without an argument object.
type ArgList<K extends CommandName> = {} extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

type Callback = (payload: any) => void;

// The window operations the title bar uses; a browser tab behind the loopback door has none.
export type WindowOp = 'minimize' | 'toggleMaximize' | 'close' | 'isMaximized' | 'startDragging';

// The shell operations both doors serve beside the window operations. They take no arguments:
// the core installs only the update its own last check found, never an address of the page's.
export type ShellOp =
  'updater.check' | 'updater.install' | 'process.restart' | 'library.new' | 'library.removeSetAside';

// An update the core found: its version, release notes (plain text) and publication date, and
// the package manager that owns this install (then the core installs nothing itself).
export interface UpdateInfo {
  version: string;
  notes: string;
  date: string | null;
  managedBy?: string | null;
}

// The notices of an install, sent as the event "updater:progress".
export type UpdaterEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface WebkitBridge {
  postMessage(message: unknown): Promise<unknown>;
}

// How far an upload's bytes have gone to the core: 0 to 1.
export type UploadProgress = (fraction: number) => void;

// An upload's bytes: a file as the user gave it (read by the browser's network side as it
// goes, never copied on the page's thread), or bytes in memory.
export type UploadBody = Blob | Uint8Array;

interface Transport {
  // `signal` gives the call up: the loopback door's request is cancelled; the window's message
  // cannot be taken back, and its answer is left unread by the caller.
  invoke(cmd: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown>;
  // A call whose `imageData` is sent as bytes beside its other arguments, never as JSON numbers.
  invokeBytes(
    cmd: string,
    args: Record<string, unknown>,
    bytes: UploadBody,
    progress?: UploadProgress,
  ): Promise<unknown>;
  windowOp(op: WindowOp): Promise<unknown>;
  shellOp(op: ShellOp): Promise<unknown>;
  // After "process.restart" has answered: until the new process serves the page (the window
  // door's new process opens a window of its own, so there is nothing to wait for).
  afterRestart(): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  attach(deliver: (event: string, payload: unknown) => void): void;
  assetUrl(path: string): string;
  // Whether `open_image_file_dialog` can show the system's dialog through this door.
  readonly nativeFileDialog: boolean;
}

const listeners = new Map<string, Set<Callback>>();
let transport: Transport | null = null;

function deliver(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  if (!payloadFits(event, payload)) {
    console.warn(`[IPC] ⚠️ Dropped the event ${event}: its payload is not of its declared shape`, payload);
    return;
  }
  for (const cb of [...set]) {
    try {
      cb(payload);
    } catch (e) {
      console.error(`listener of ${event} failed`, e);
    }
  }
}

// The core's answer to a call, through either door: `{ ok }` with the result (none is null), or
// `{ err }` with its plain error text, which is thrown.
function decodeAnswer(answer: unknown): unknown {
  const a = answer as { ok?: unknown; err?: unknown } | null;
  if (a && typeof a === 'object' && 'err' in a) throw a.err;
  return a?.ok ?? null;
}

function windowBridge(): WebkitBridge | null {
  const w = globalThis as any;
  return w?.webkit?.messageHandlers?.orlix ?? null;
}

export function windowTransport(bridge: WebkitBridge): Transport {
  return {
    nativeFileDialog: true,
    async invoke(cmd, args) {
      return decodeAnswer(await bridge.postMessage({ kind: 'invoke', cmd, args }));
    },
    async invokeBytes(cmd, args, body, progress) {
      // The message handler copies the typed array's bytes as they are; no progress is told
      // on the way, so the whole of it shows once the core has them.
      progress?.(0);
      const bytes = body instanceof Uint8Array ? body : new Uint8Array(await body.arrayBuffer());
      const answer = await bridge.postMessage({ kind: 'invoke-bytes', call: JSON.stringify({ cmd, args }), bytes });
      progress?.(1);
      return decodeAnswer(answer);
    },
    async emit(event, payload) {
      await bridge.postMessage({ kind: 'emit', event, payload: payload ?? null });
    },
    async windowOp(op) {
      return decodeAnswer(await bridge.postMessage({ kind: 'window', op }));
    },
    async shellOp(op) {
      return decodeAnswer(await bridge.postMessage({ kind: 'window', op }));
    },
    async afterRestart() {},
    attach(push) {
      (globalThis as any).__orlixEvent = push;
    },
    assetUrl(path) {
      return `orlix-asset://localhost/${encodeURIComponent(path)}`;
    },
  };
}

// What the loopback door's upload needs of XMLHttpRequest (tests pass a stand-in).
export type MakeRequest = () => Pick<
  XMLHttpRequest,
  'open' | 'send' | 'setRequestHeader' | 'upload' | 'status' | 'responseText' | 'withCredentials' | 'onload' | 'onerror'
>;

// From this size on a call's body goes to fetch as a Blob: a string body of a select-all's ids
// (1.5 MB at 200,000) held the page for about 100 ms while the browser took its copy, a Blob
// about half of that.
export const BLOB_BODY_FROM = 64 * 1024;

function callBody(cmd: string, args: Record<string, unknown>): string | Blob {
  const text = JSON.stringify({ cmd, args });
  return text.length < BLOB_BODY_FROM ? text : new Blob([text], { type: 'application/json' });
}

export function httpTransport(
  fetchImpl: typeof fetch = fetch.bind(globalThis),
  base = '',
  makeRequest: MakeRequest = () => new XMLHttpRequest(),
): Transport {
  return {
    // The bytes are the body as they stand and the call rides in the query; XMLHttpRequest,
    // unlike fetch, tells how much of the body has gone. A file goes as the file: the browser
    // streams it from disk, where bytes in memory would first be copied on the page's thread.
    invokeBytes(cmd, args, body, progress) {
      return new Promise((resolve, reject) => {
        const req = makeRequest();
        req.open('POST', `${base}/ipc/invoke?call=${encodeURIComponent(JSON.stringify({ cmd, args }))}`);
        req.withCredentials = true;
        req.setRequestHeader('Content-Type', 'application/octet-stream');
        req.upload.onprogress = (e) => {
          if (e.lengthComputable && e.total > 0) progress?.(Math.min(1, e.loaded / e.total));
        };
        req.onerror = () => reject('Cannot reach Orlix View: the upload failed');
        req.onload = () => {
          if (req.status !== 200) return reject(`Orlix View refused the call (${req.status}): ${req.responseText}`);
          let answer: unknown;
          try {
            answer = JSON.parse(req.responseText);
          } catch {
            return reject('Orlix View answered the upload with no JSON');
          }
          progress?.(1);
          try {
            resolve(decodeAnswer(answer));
          } catch (e) {
            reject(e);
          }
        };
        progress?.(0);
        req.send(body as Blob | Uint8Array<ArrayBuffer>);
      });
    },
    nativeFileDialog: false,
    async invoke(cmd, args, signal) {
      let res: Response;
      try {
        res = await fetchImpl(`${base}/ipc/invoke`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          credentials: 'same-origin',
          body: callBody(cmd, args),
          signal,
        });
      } catch (e) {
        if (signal?.aborted) throw e;
        throw `Cannot reach Orlix View: ${String(e)}`;
      }
      if (!res.ok) throw `Orlix View refused the call (${res.status}): ${await res.text()}`;
      return decodeAnswer(await res.json());
    },
    async emit(event, payload) {
      const res = await fetchImpl(`${base}/ipc/emit`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body: JSON.stringify({ event, payload: payload ?? null }),
      });
      if (!res.ok) throw `Orlix View refused the event (${res.status})`;
    },
    async windowOp(op) {
      return loopbackWindowOp(op);
    },
    async shellOp(op) {
      let res: Response;
      try {
        res = await fetchImpl(`${base}/shell/${op}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          credentials: 'same-origin',
          body: '{}',
        });
      } catch (e) {
        throw `Cannot reach Orlix View: ${String(e)}`;
      }
      if (!res.ok) throw `Orlix View refused ${op} (${res.status}): ${await res.text()}`;
      return decodeAnswer(await res.json());
    },
    async afterRestart() {
      await waitForRestart(fetchImpl, base);
      location.reload();
    },
    attach(push) {
      if (typeof EventSource === 'undefined') return;
      const source = new EventSource(`${base}/ipc/events`);
      const subscribed = new Set<string>();
      // EventSource needs one handler per event name; names are added as listeners appear.
      const hook = (name: string) => {
        if (subscribed.has(name)) return;
        subscribed.add(name);
        source.addEventListener(name, (ev) => {
          let payload: unknown = null;
          try {
            payload = JSON.parse((ev as MessageEvent).data);
          } catch {
            payload = (ev as MessageEvent).data;
          }
          push(name, payload);
        });
      };
      for (const name of listeners.keys()) hook(name);
      onNewEventName = hook;
    },
    assetUrl(path) {
      return `${base}/asset/${encodeURIComponent(path)}`;
    },
  };
}

let onNewEventName: ((name: string) => void) | null = null;

export const RESTART_FIRST_POLL_MS = 300;
export const RESTART_POLL_MS = 250;
export const RESTART_GIVE_UP_MS = 60000;

// The old process closes its port as soon as it has answered; the new one opens the same port
// with the same token, so the page's cookie stays good. Polls the build stamp until it answers.
export async function waitForRestart(
  fetchImpl: typeof fetch,
  base = '',
  clock: Pick<Clock, 'now' | 'setTimeout'> = pageClock,
): Promise<void> {
  const start = clock.now();
  await sleep(clock, RESTART_FIRST_POLL_MS);
  for (;;) {
    try {
      const res = await fetchImpl(`${base}/version.json`, { credentials: 'same-origin', cache: 'no-store' });
      if (res.ok) return;
    } catch {
      // not back yet
    }
    if (clock.now() - start > RESTART_GIVE_UP_MS) throw 'Orlix View did not come back after the restart';
    await sleep(clock, RESTART_POLL_MS);
  }
}

function current(): Transport {
  if (!transport) {
    const bridge = windowBridge();
    useTransport(bridge ? windowTransport(bridge) : httpTransport());
  }
  return transport!;
}

// Chooses the door explicitly (tests, or a page that knows better).
export function useTransport(t: Transport): void {
  transport = t;
  onNewEventName = null;
  t.attach(deliver);
}

// Whether the door shows the system's file dialog; without one the page chooses files through
// its own file input.
export function hasNativeFileDialog(): boolean {
  return current().nativeFileDialog;
}

export function invoke<K extends CommandName>(cmd: K, ...args: ArgList<K>): Promise<CommandResult<K>> {
  return current().invoke(cmd, (args[0] ?? {}) as Record<string, unknown>) as Promise<CommandResult<K>>;
}

// A call that `signal` can give up on its way (a page of a place the grid has left).
export function invokeAbortable<K extends CommandName>(
  cmd: K,
  args: CommandArgs<K>,
  signal?: AbortSignal,
): Promise<CommandResult<K>> {
  return current().invoke(cmd, args as Record<string, unknown>, signal) as Promise<CommandResult<K>>;
}

// The commands that take a picture's bytes as `imageData`.
export type BytesCommand = {
  [K in CommandName]: 'imageData' extends keyof CommandArgs<K> ? K : never;
}[CommandName];

// Calls a picture command with its bytes sent as they are, beside the other arguments;
// `progress` hears how much of them has gone.
export function invokeBytes<K extends BytesCommand>(
  cmd: K,
  args: Omit<CommandArgs<K>, 'imageData'>,
  bytes: UploadBody,
  progress?: UploadProgress,
): Promise<CommandResult<K>> {
  return current().invokeBytes(cmd, args as Record<string, unknown>, bytes, progress) as Promise<CommandResult<K>>;
}

export function emit<E extends keyof PageEvents>(event: E, payload: PageEvents[E]): Promise<void> {
  return current().emit(event, payload);
}

// Subscribes to a core event; answers the function that ends the subscription.
export function listen<E extends keyof CoreEvents>(event: E, cb: (payload: CoreEvents[E]) => void): () => void {
  return subscribe(event, cb as Callback);
}

// Any event name, for the door's own events (the window's resize notice).
function subscribe(event: string, cb: Callback): () => void {
  current();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(cb);
  onNewEventName?.(event);
  return () => {
    listeners.get(event)?.delete(cb);
  };
}

// The self-updater: the core checks its own manifest and installs only what that check found.
export const updater = {
  check: () => current().shellOp('updater.check') as Promise<UpdateInfo | null>,
  // Downloads and installs; `onEvent` hears the notices until the install answers.
  async downloadAndInstall(onEvent: (e: UpdaterEvent) => void): Promise<void> {
    const stop = subscribe('updater:progress', onEvent as Callback);
    try {
      await current().shellOp('updater.install');
    } finally {
      stop();
    }
  },
};

// Restarts the program (its normal close path first). Behind the loopback door the page then
// waits for the new process and reloads itself.
export async function relaunch(): Promise<void> {
  const t = current();
  await t.shellOp('process.restart');
  await t.afterRestart();
}

// The user's confirmed choice of a new library while no file could be opened as the library:
// every earlier file is moved into a dated folder beside it (none is removed), then the program
// restarts with a new, empty library.
export async function startNewLibrary(): Promise<void> {
  const t = current();
  await t.shellOp('library.new');
  await t.afterRestart();
}

// The user's confirmed removal of the files set aside beside the library; answers what went.
export async function removeSetAside(): Promise<string> {
  return String(await current().shellOp('library.removeSetAside'));
}

// The URL under which the page may show a local picture.
export function assetUrl(path: string): string {
  return current().assetUrl(path);
}

// A browser tab behind the loopback door has no window to move or maximise: the operations
// are listed (tests read them through `windowCalls`) and a maximised flag stands in, so that
// the title bar behaves as it does in the window.
const windowCallLog: WindowOp[] = [];
let loopbackMaximized = false;

function loopbackWindowOp(op: WindowOp): unknown {
  windowCallLog.push(op);
  if (op === 'isMaximized') return loopbackMaximized;
  if (op === 'toggleMaximize') {
    loopbackMaximized = !loopbackMaximized;
    deliver('window:resized', null);
  }
  return null;
}

// The window operations called so far behind the loopback door, oldest first.
export function windowCalls(): WindowOp[] {
  return [...windowCallLog];
}

// The current window, for the page's own title bar.
export const appWindow = {
  minimize: () => current().windowOp('minimize') as Promise<void>,
  toggleMaximize: () => current().windowOp('toggleMaximize') as Promise<void>,
  close: () => current().windowOp('close') as Promise<void>,
  isMaximized: () => current().windowOp('isMaximized') as Promise<boolean>,
  startDragging: () => current().windowOp('startDragging') as Promise<void>,
  // The window door reports size and maximised changes; a browser tab reports its own
  // resizes, and the stand-in maximise toggle reports through the same name.
  // The notice stays outside the command and event map: it never crosses the loopback door.
  onResized(cb: () => void): () => void {
    current();
    const stopNotice = subscribe('window:resized', () => cb());
    const onResize = () => cb();
    const followBrowser = typeof window !== 'undefined' && !windowBridge();
    if (followBrowser) window.addEventListener('resize', onResize);
    return () => {
      stopNotice();
      if (followBrowser) window.removeEventListener('resize', onResize);
    };
  },
};
