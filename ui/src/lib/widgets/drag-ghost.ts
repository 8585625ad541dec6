// The label that follows the pointer while cards or tags are dragged: the count of what is
// carried, drawn above everything and never in the way of hit-testing. Callers place it at the
// pointer moved by `GHOST_OFFSET_PX` on both axes.
export const GHOST_OFFSET_PX = 12;

const GHOST_STYLE: Partial<CSSStyleDeclaration> = {
  position: 'fixed',
  left: '0',
  top: '0',
  pointerEvents: 'none',
  zIndex: '10000',
  color: '#fff',
  fontSize: '14px',
  fontWeight: '500',
  background: 'rgb(255 255 255 / 15%)',
  border: '2px solid rgb(255 255 255 / 50%)',
  borderRadius: '8px',
  padding: '8px 16px',
  boxShadow: '0 8px 24px rgb(0 0 0 / 40%)',
  whiteSpace: 'nowrap',
};

export interface GhostPoint {
  x: number;
  y: number;
}

// One ghost at a time: showing it again replaces the one shown.
export class DragGhost {
  #el: HTMLElement | null = null;

  show(text: string, at: GhostPoint): void {
    this.#el?.remove();
    const el = document.createElement('div');
    el.className = 'drag-ghost';
    Object.assign(el.style, GHOST_STYLE);
    el.textContent = text;
    this.#el = el;
    this.move(at);
    document.body.append(el);
  }

  move(at: GhostPoint): void {
    if (this.#el) this.#el.style.transform = `translate(${at.x}px, ${at.y}px)`;
  }

  remove(): void {
    this.#el?.remove();
    this.#el = null;
  }
}
