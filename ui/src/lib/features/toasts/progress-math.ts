// The arithmetic of the progress cards, kept apart from their views so that it is tested alone.
import type { UpdaterEvent } from '../../core/ipc';
import { importCaption, importComplete, type ImportOutcome } from '../../repo/import-service';

// AI tagging: the bar shows how much of the largest queue seen since the card appeared is done.
export interface TaggingState {
  visible: boolean;
  remaining: number;
  peak: number;
  percent: number;
  complete: boolean;
}

export const TAGGING_HIDDEN: TaggingState = { visible: false, remaining: 0, peak: 0, percent: 0, complete: false };

export function taggingStep(state: TaggingState, n: number): TaggingState {
  if (n > 0) {
    const peak = !state.visible || n > state.peak ? n : state.peak;
    const percent = peak > 0 ? Math.round(((peak - n) / peak) * 100) : 0;
    return { visible: true, remaining: n, peak, percent, complete: false };
  }
  return { visible: true, remaining: 0, peak: 0, percent: 100, complete: true };
}

// 0 to 100 whatever the counts: a report past its total shows a full bar, never more.
export function importPercent(current: number, total: number): number {
  return total > 0 ? Math.min(100, Math.max(0, Math.round((current / total) * 100))) : 0;
}

// The file's own name: the part after the last slash or backslash.
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

// Bytes as mebibytes with one decimal, the way both download cards show them.
export function megabytes(bytes: number): string {
  return (bytes / 1048576).toFixed(1);
}

// The smaller of 100 and the nearest integer; 0 while the total is unknown.
export function downloadPercent(downloaded: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : 0;
}

export interface InstallProgress {
  downloaded: number;
  total: number;
  percent: number;
}

export const INSTALL_START: InstallProgress = { downloaded: 0, total: 0, percent: 0 };

// One notice of the updater applied to the install's progress.
export function installStep(p: InstallProgress, e: UpdaterEvent): InstallProgress {
  switch (e.event) {
    case 'Started':
      return { ...p, total: e.data.contentLength ?? 0 };
    case 'Progress': {
      const downloaded = p.downloaded + e.data.chunkLength;
      return { ...p, downloaded, percent: p.total > 0 ? downloadPercent(downloaded, p.total) : p.percent };
    }
    case 'Finished':
      return { ...p, percent: 100 };
  }
}

// The import card's closing view: from the core's counts once they came, else from the closing
// report alone, which knows only whether some file failed.
export function importClosing(s: { status: string; total: number; outcome: ImportOutcome | null }): {
  complete: boolean;
  caption: string;
} {
  if (s.outcome) {
    const complete = importComplete(s.outcome);
    return {
      complete,
      caption: complete ? importCaption(s.outcome) : `${importCaption(s.outcome)}. Check console for details`,
    };
  }
  return s.status === 'done'
    ? { complete: true, caption: `${s.total} files processed` }
    : { complete: false, caption: 'Check console for details' };
}
