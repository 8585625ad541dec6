// Everything the interface knows about the docking component lives here: its classes, its
// selectors and the shape of its configuration. The rest of the interface sees plain tab
// records, `DockNode` snapshots and the serialised arrangement.
import {
  GoldenLayout,
  LayoutConfig,
  type ComponentContainer,
  type ContentItem,
  type ResolvedLayoutConfig,
} from 'golden-layout';
import 'golden-layout/dist/css/goldenlayout-base.css';

export type { ComponentContainer, ContentItem, ResolvedLayoutConfig };
export type DockConfig = LayoutConfig;

export const selectors = {
  splitter: '.lm_splitter',
  dragHandle: '.lm_drag_handle',
  verticalSplitter: 'lm_vertical',
  horizontalSplitter: 'lm_horizontal',
  item: 'lm_item',
  header: '.lm_header',
  tabs: '.lm_tabs',
  tab: '.lm_tab',
  tabTitle: '.lm_title',
  tabClose: '.lm_close_tab',
} as const;

// A read-only view of one item of the arrangement, enough for the tab operations.
export interface DockNode {
  type: 'ground' | 'row' | 'column' | 'stack' | 'component';
  id: string; // the item's id, '' when it has none
  title: string;
  configTitle: string;
  componentType: string;
  isActive: boolean;
  children: DockNode[];
  item: ContentItem;
}

export function createLayout(host: HTMLElement): GoldenLayout {
  return new GoldenLayout(host);
}

export type Layout = GoldenLayout;

export function rootItem(layout: GoldenLayout): ContentItem | undefined {
  return layout.rootItem;
}

function activeComponentOf(stack: ContentItem): ContentItem | undefined {
  const s = stack as unknown as { getActiveComponentItem?: () => ContentItem | undefined };
  return s.getActiveComponentItem?.();
}

export function snapshot(item: ContentItem): DockNode {
  const anyItem = item as unknown as { title?: string; componentType?: unknown };
  const parent = item.parent;
  const isActive =
    item.type === 'component' && parent !== null && parent.type === 'stack' && activeComponentOf(parent) === item;
  return {
    type: item.type as DockNode['type'],
    id: item.id ?? '',
    title: typeof anyItem.title === 'string' ? anyItem.title : '',
    configTitle: typeof anyItem.title === 'string' ? anyItem.title : '',
    componentType: typeof anyItem.componentType === 'string' ? anyItem.componentType : '',
    isActive,
    children: item.contentItems.map(snapshot),
    item,
  };
}

export function layoutSnapshot(layout: GoldenLayout | null): DockNode | null {
  const root = layout?.rootItem;
  return root ? snapshot(root) : null;
}

export function removeItem(node: DockNode): void {
  node.item.remove();
}

export function focusComponent(node: DockNode): void {
  const parent = node.item.parent as unknown as { setActiveComponentItem?: (c: unknown, focus: boolean) => void };
  parent?.setActiveComponentItem?.(node.item, true);
}

export function canAddItem(node: DockNode | ContentItem): boolean {
  const item = 'item' in node ? node.item : node;
  return typeof (item as unknown as { addItem?: unknown }).addItem === 'function';
}

export function addItemTo(node: DockNode | ContentItem, config: unknown): void {
  const item = 'item' in node ? node.item : node;
  (item as unknown as { addItem: (c: unknown) => unknown }).addItem(config);
}

export function addItemAtTop(layout: GoldenLayout, config: unknown): void {
  layout.addItem(config as never);
}

// The component reads a size text such as "70.1%" with parseInt and loses its decimals; its
// older numeric form keeps them, so percentages go back in that form.
function keepDecimalPercentages(node: unknown): void {
  if (!node || typeof node !== 'object') return;
  const n = node as { size?: unknown; width?: number; content?: unknown[] };
  if (typeof n.size === 'string' && n.size.endsWith('%')) {
    const value = Number(n.size.slice(0, -1));
    if (Number.isFinite(value)) {
      delete n.size;
      n.width = value;
    }
  }
  if (Array.isArray(n.content)) n.content.forEach(keepDecimalPercentages);
}

// Turns the serialised form back into a configuration the component loads.
export function fromSaved(saved: ResolvedLayoutConfig): LayoutConfig {
  const loadable = LayoutConfig.fromResolved(saved);
  keepDecimalPercentages(loadable.root);
  return loadable;
}

// The element of an arrangement item, and the item of an element.
export function itemOfElement(layout: GoldenLayout, element: Element): ContentItem | null {
  const root = layout.rootItem;
  if (!root) return null;
  const stack: ContentItem[] = [root];
  while (stack.length) {
    const it = stack.pop()!;
    if (it.element === element) return it;
    stack.push(...it.contentItems);
  }
  return null;
}

export function isDockItemElement(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el.classList.contains(selectors.item);
}

// Sizes along one axis are kept as percentages; the component recomputes pixels from them.
export function setPercentSize(item: ContentItem, percent: number): void {
  const it = item as unknown as { size: number; sizeUnit: string };
  it.size = percent;
  it.sizeUnit = '%';
}

export function recomputeSizes(item: ContentItem): void {
  (item as unknown as { updateSize: (force: boolean) => void }).updateSize(false);
}

export function updateRootSize(layout: GoldenLayout): void {
  layout.updateRootSize(true);
}
