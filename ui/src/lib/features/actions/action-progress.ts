// The figures of the action card.
import type { RunningAction } from '../../stores/action-queue.svelte';

const count = (n: number) => n.toLocaleString('en-US');

// Done of all while the core reports; before its first report, none of the action's assets.
export function progressPercent(a: RunningAction): number {
  if (a.total <= 0) return 0;
  return Math.min(100, Math.round((a.done / a.total) * 100));
}

export function progressLine(a: RunningAction): string {
  const total = a.total > 0 ? a.total : a.count;
  const noun = total === 1 ? 'asset' : 'assets';
  return `${count(a.total > 0 ? a.done : 0)} / ${count(total)} ${noun}`;
}
