// The four collections the core treats apart: All and Unsorted are views without rows,
// Favorites and Trash real rows with fixed ids.
export const SYSTEM_IDS = ['system:all', 'system:favorites', 'system:unsorted', 'system:trash'] as const;

export function isSystemId(id: string | null | undefined): boolean {
  return (SYSTEM_IDS as readonly string[]).includes(id ?? '');
}
