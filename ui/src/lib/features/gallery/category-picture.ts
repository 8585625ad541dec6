// The category picture an asset card shows when the asset has no preview of its own, chosen
// from the asset's class. The pictures are the page's own files (written before each build by
// scripts/category-pictures.mjs) and load through their bundled addresses.

export const CATEGORIES = [
  'Animation',
  'Blueprint',
  'Data',
  'Foliage',
  'Font',
  'Level',
  'Material',
  'Mesh',
  'Niagara',
  'Sequencer',
  'Skeletal',
  'Sound',
  'Texture',
  'Widget',
] as const;

export type Category = (typeof CATEGORIES)[number];

type Rule = { contains?: string[]; is?: string[]; category: Category };

// First match wins: the order keeps SkeletalMeshComponent out of Mesh and AnimBlueprint out
// of Blueprint.
const RULES: Rule[] = [
  { contains: ['texture'], is: ['rendertarget', 'canvasrendertarget2d'], category: 'Texture' },
  { contains: ['material'], category: 'Material' },
  { contains: ['sound', 'audio'], is: ['dialoguevoice', 'dialoguewave', 'mediasoundwave'], category: 'Sound' },
  { contains: ['skeletalmesh', 'skeleton', 'physicsasset'], category: 'Skeletal' },
  { contains: ['anim', 'blendspace'], is: ['controlrig'], category: 'Animation' },
  { contains: ['foliage', 'grass', 'landscape'], category: 'Foliage' },
  { contains: ['staticmesh'], category: 'Mesh' },
  { contains: ['niagara', 'particle'], is: ['emitter'], category: 'Niagara' },
  { contains: ['sequencer', 'levelsequence', 'mediasource'], is: ['cameranim', 'mediaplayer'], category: 'Sequencer' },
  { is: ['world', 'level', 'map', 'levelinstance'], category: 'Level' },
  { contains: ['widget', 'slate'], category: 'Widget' },
  { contains: ['font'], category: 'Font' },
  { contains: ['blueprint', 'pcg'], is: ['class', 'actor'], category: 'Blueprint' },
];

export function categoryPicture(assetClass: string | null | undefined): Category | null {
  if (!assetClass) return null;
  const c = assetClass.toLowerCase();
  for (const r of RULES) if (r.is?.includes(c) || r.contains?.some((w) => c.includes(w))) return r.category;
  return 'Data';
}

const bundled = import.meta.glob('../../assets/categories/*.png', {
  eager: true,
  query: '?url',
  import: 'default',
}) as Record<string, string>;

const urls = new Map<string, string>(
  Object.entries(bundled).map(([file, url]) => [file.slice(file.lastIndexOf('/') + 1, -'.png'.length), url]),
);

// The bundled address of a category's picture (null when the build carries none).
export function categoryPictureUrl(category: Category | null): string | null {
  return category ? (urls.get(category) ?? null) : null;
}
