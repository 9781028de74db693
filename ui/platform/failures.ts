// The command-failure tracker: remembers, for a short while, a named error
// (with the caller's stack) for each command that rejected with a string, so
// that an unhandled rejection can be reported with a call site and a command
// name instead of a bare string. It never changes what a caller sees.

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type CommandCall = (command: string, args?: any, options?: any) => Promise<unknown>;

type FailureRecord = { reason: string; error: Error; at: number };
type ClaimedRecord = { reason: string; at: number };

export interface TrackerOptions {
  now?: () => number;
  windowMs?: number;
  limit?: number;
}

export interface CommandFailureTracker {
  wrap<F extends CommandCall>(call: F): F;
  claim(reason: unknown): Error | null;
  wasClaimed(reason: unknown): boolean;
}

export function createCommandFailureTracker(options: TrackerOptions = {}): CommandFailureTracker {
  const now = options.now ?? (() => Date.now());
  const windowMs = options.windowMs ?? 5_000;
  const limit = options.limit ?? 20;
  let failures: FailureRecord[] = [];
  let claimed: ClaimedRecord[] = [];

  const prune = <T extends { at: number }>(list: T[]): T[] => {
    const t = now();
    return list.filter((r) => t - r.at <= windowMs);
  };

  return {
    wrap<F extends CommandCall>(call: F): F {
      const wrapped = async function (this: unknown, command: string, args?: unknown, opts?: unknown) {
        const error = new Error(command);
        try {
          return await call.call(this, command, args, opts);
        } catch (reason) {
          if (typeof reason !== "string") throw reason;
          error.name = "ShellCommandError";
          error.message = reason.includes(command) ? reason : `${command}: ${reason}`;
          failures = prune(failures);
          failures.push({ reason, error, at: now() });
          failures = failures.slice(-limit);
          throw reason;
        }
      };
      return wrapped as unknown as F;
    },
    claim(reason) {
      if (typeof reason !== "string") return null;
      failures = prune(failures);
      const i = failures.findIndex((r) => r.reason === reason);
      if (i < 0) return null;
      const [record] = failures.splice(i, 1);
      claimed = prune(claimed);
      claimed.push({ reason, at: now() });
      claimed = claimed.slice(-limit);
      return record.error;
    },
    wasClaimed(reason) {
      if (typeof reason !== "string") return false;
      claimed = prune(claimed);
      const i = claimed.findIndex((r) => r.reason === reason);
      if (i < 0) return false;
      claimed.splice(i, 1);
      return true;
    },
  };
}

export const commandFailures = createCommandFailureTracker();
