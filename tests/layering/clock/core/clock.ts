export const pageClock = { setTimeout: (run: () => void, ms: number) => setTimeout(run, ms) };
