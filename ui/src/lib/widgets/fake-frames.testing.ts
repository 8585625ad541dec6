// Animation frames for unit tests: a clock that moves only when `play` runs the frames due.
import type { ScrambleSources } from './animated-count';

export function fakeFrames(random = () => 0.5) {
  let time = 0;
  let next = 1;
  const pending = new Map<number, (t: number) => void>();
  const sources: ScrambleSources = {
    frame(run) {
      pending.set(next, run);
      return next++;
    },
    cancelFrame: (id) => void pending.delete(id as number),
    now: () => time,
    random,
  };
  // Runs the frames due at 60 per second until `ms` have passed.
  const play = (ms: number) => {
    const end = time + ms;
    while (time < end) {
      time = Math.min(end, time + 16);
      const due = [...pending];
      pending.clear();
      for (const [, run] of due) run(time);
    }
  };
  return { sources, play, pending };
}
