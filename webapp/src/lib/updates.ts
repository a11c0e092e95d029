import type { UpdateOffer } from '../api/types';

export interface Offer {
  version: string;
  label: string;
  detail: string;
}

const VERSION_KEYS = ['Version', 'version', 'Name', 'name', 'Tag', 'tag'];
const DETAIL_KEYS = ['Notes', 'notes', 'Description', 'description', 'Release', 'release', 'Date', 'date', 'CreatedDate'];

// The support server's offers are opaque to the server; take the version
// from the first field that carries one and describe the rest.
export function readOffers(list: UpdateOffer[] | null | undefined): Offer[] {
  const out: Offer[] = [];
  const seen = new Set<string>();
  for (const item of list ?? []) {
    if (!item || typeof item !== 'object') continue;
    const key = VERSION_KEYS.find((k) => typeof item[k] === 'string' || typeof item[k] === 'number');
    if (!key) continue;
    const version = String(item[key]).trim();
    if (!version || seen.has(version)) continue;
    seen.add(version);
    const details = DETAIL_KEYS.filter((k) => k !== key && item[k] !== undefined && item[k] !== '')
      .map((k) => String(item[k]))
      .join(' · ');
    out.push({ version, label: version, detail: details });
  }
  return out;
}
