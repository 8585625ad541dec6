// Commands of the AI model that the page calls before the core declares them. Their names are
// not in the generated map yet, so `invoke` refuses them at compile time; the cast below is the
// one place that lets them through, typed by hand after their description. Once the core
// declares `get_ai_model_status` and `download_ai_model`, delete this module and call `invoke`.
// Until then the core answers both with "Command … not found", which the model card treats as
// an unreachable status (no card) and the browser tests answer through their command stub.
import { invoke } from './ipc';

// The answer of `get_ai_model_status`, keys as the core sends them.
export interface ModelStatus {
  present: boolean;
  installed_version: string | null;
  latest_version: string | null;
  update_available: boolean;
  size: number | null;
}

type UndeclaredInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
const invokeUndeclared = invoke as unknown as UndeclaredInvoke;

export function getAiModelStatus(): Promise<ModelStatus> {
  return invokeUndeclared('get_ai_model_status') as Promise<ModelStatus>;
}

// Answers when the whole download is over; its outcome also arrives as events.
export function downloadAiModel(): Promise<null> {
  return invokeUndeclared('download_ai_model') as Promise<null>;
}
