// The limits and fixed ids the core declares for both sides, as the generated map carries them:
// the page names them from here and never spells them itself (a test refuses that).
export {
  DEFAULT_PAGE_SIZE,
  ID_LISTING_LIMIT,
  MAX_PAGE_SIZE,
  REPOSITORY_STATS_ID,
  SYSTEM_COLLECTION_IDS,
} from '../generated/ipc-map';
