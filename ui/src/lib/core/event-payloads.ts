// The core's events are checked here, at the page's edge, against the payload their
// declaration gives them, so that no listener ever works on a payload of another shape (a
// progress of -233 % or a card that throws). Counts the core declares unsigned must be whole
// and not below zero. An event the map declares without a check here fails the type check.
import type { CoreEvents } from '../generated/ipc-map';

type Check = (value: unknown) => boolean;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text: Check = (v) => typeof v === 'string';
const count: Check = (v) => Number.isSafeInteger(v) && (v as number) >= 0;
const wholeNumber: Check = (v) => Number.isSafeInteger(v);
const flag: Check = (v) => typeof v === 'boolean';
const none: Check = (v) => v === null;
const orNull =
  (check: Check): Check =>
  (v) =>
    v === null || check(v);
const listOf =
  (check: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(check);

// An object with these keys (others are let through); `optional` keys may be absent.
function record(required: Record<string, Check>, optional: Record<string, Check> = {}): Check {
  return (v) =>
    isObject(v) &&
    Object.entries(required).every(([k, check]) => k in v && check(v[k])) &&
    Object.entries(optional).every(([k, check]) => !(k in v) || v[k] === undefined || check(v[k]));
}

// One check per declared event; families (`scan_update_<id>`) by their prefix.
export const EVENT_CHECKS = {
  'projects-changed-event': none,
  assets_change_progress: record(
    { command: text, done: count, total: count, changeId: orNull(text) },
    { waitsFor: orNull(text), waitsForChangeId: orNull(text), note: orNull(text) },
  ),
  'export-batch-detected': text,
  'orlix-data-changed': none,
  'assets-updated': text,
  project_indexed: text,
  ai_tags_assigned: record({ assetId: wholeNumber, tags: listOf(text) }),
  asset_updated: wholeNumber,
  import_progress: record({ current: count, total: count, currentFile: text, status: text }),
  ai_queue_status: count,
  ai_model_download_progress: record({ downloaded: count, total: count }),
  ai_model_download_done: record({ ok: flag }, { enabled: flag, error: text }),
  'library-check': record({ state: text, text }),
} satisfies Record<string, Check>;

export const EVENT_FAMILY_CHECKS = {
  scan_update_: record({
    name: text,
    path: text,
    engineVersion: orNull(text),
    hasOrlixLink: flag,
    orlixAssetCount: count,
    source: text,
  }),
  scan_complete_: none,
  scan_cancelled_: none,
  scan_error_: text,
} satisfies Record<string, Check>;

// Every plainly named event of the map has its check (the families are listed by prefix).
type Missing = Exclude<
  keyof CoreEvents & string,
  keyof typeof EVENT_CHECKS | `${keyof typeof EVENT_FAMILY_CHECKS}${string}`
>;
const everyEventChecked: [Missing] extends [never] ? true : Missing = true;
void everyEventChecked;

// Whether `payload` is what the event `name` declares. Names the map does not declare (the
// door's own notices) are not the map's to judge and pass.
export function payloadFits(name: string, payload: unknown): boolean {
  const exact = (EVENT_CHECKS as Record<string, Check>)[name];
  if (exact) return exact(payload);
  for (const [prefix, check] of Object.entries(EVENT_FAMILY_CHECKS)) if (name.startsWith(prefix)) return check(payload);
  return true;
}
