// The panel operations of the dock, over a plain snapshot of the arrangement, so that their
// matching rules can be checked without a dock on the page.

export interface TabEntry {
  id: string;
  title: string;
  isActive: boolean;
  componentType: string;
  isVisible?: boolean;
}

// The part of a dock item that these rules read.
export interface TabNode {
  type: string;
  id: string;
  title: string;
  configTitle: string;
  componentType: string;
  isActive: boolean;
  children: TabNode[];
}

export const KNOWN_PANELS = [
  { componentType: 'GalleryPanel', title: 'Gallery' },
  { componentType: 'TagsPanel', title: 'Tags' },
  { componentType: 'PropertiesPanel', title: 'Properties' },
] as const;

// Whether the user has closed every known panel (others do not count).
export function allKnownClosed(tabs: TabEntry[]): boolean {
  return tabs.filter((t) => KNOWN_PANELS.some((p) => p.title === t.title)).every((t) => !t.isVisible);
}

export function typeForTitle(title: string): string {
  return KNOWN_PANELS.find((p) => p.title === title)?.componentType ?? 'Unknown';
}

// Components depth-first from the root.
export function componentsOf(root: TabNode | null): TabNode[] {
  const out: TabNode[] = [];
  const walk = (n: TabNode) => {
    if (n.type === 'component') out.push(n);
    for (const c of n.children) walk(c);
  };
  if (root) walk(root);
  return out;
}

export function getAllTabs(root: TabNode | null, random: () => number = Math.random): TabEntry[] {
  return componentsOf(root).map((n) => {
    const title = n.title || n.configTitle || 'Untitled';
    const componentType = n.componentType || typeForTitle(title);
    return {
      id: `${componentType}_${title}_${n.id || String(random())}`,
      title,
      isActive: n.isActive,
      componentType,
    };
  });
}

export function getAllPossibleTabs(open: TabEntry[]): TabEntry[] {
  const known = KNOWN_PANELS.map(({ componentType, title }) => {
    const tab = open.find((t) => t.title === title || t.componentType === componentType);
    return {
      id: `${componentType}_${title}`,
      title,
      componentType,
      isVisible: !!tab,
      isActive: tab?.isActive ?? false,
    };
  });
  const others = open
    .filter((t) => !KNOWN_PANELS.some((p) => p.title === t.title))
    .map((t) => ({ ...t, isVisible: true }));
  return [...known, ...others];
}

// The first component whose key equals `id` or whose title occurs inside `id`.
export function findTabToClose(root: TabNode | null, id: string): TabNode | null {
  for (const n of componentsOf(root)) {
    const key = n.id || n.componentType || n.title;
    if (key === id) return n;
    const title = n.title || n.configTitle;
    if (title && id.includes(title)) return n;
  }
  return null;
}
