// Test doubles of the shell services that the connected features call:
// the command bridge (`invoke`), toasts, usage events, error reports, the
// online state and loading activities. Each records what it was given.
//
// In a test file, make one set before the modules load and put its members
// in place of the real ones with vi.mock (paths as seen from the test):
//
//   const shell = await vi.hoisted(async () => (await import("../testing/shellDoubles")).createShellDoubles());
//   vi.mock("../../platform/core", async (real) => ({ ...(await real<object>()), invoke: shell.invoke, invokePlugin: shell.invokePlugin }));
//   vi.mock("../../common/toast", async (real) => ({ ...(await real<object>()), showToast: shell.showToast, useToast: shell.useToast }));
//   vi.mock("../../common/analytics", async (real) => ({ ...(await real<object>()), trackEvent: shell.trackEvent }));
//   vi.mock("../../common/errorReporting", async (real) => ({ ...(await real<object>()), reportError: shell.captureException }));
//   vi.mock("../../common/network", async (real) => ({ ...(await real<object>()), isOnlineAtom: shell.isOnlineAtom }));
//   vi.mock("../../common/loadingActivities", async (real) => ({ ...(await real<object>()), activityActions: shell.activityActions, useLoadingActivities: shell.useLoadingActivities }));
//
//   shell.handle("calculate_file_hash", () => "ab".repeat(32));
//   shell.setOnline(false);
//   expect(shell.toasts).toContainEqual({ message: "Book saved locally", type: "info" });
import { atom, getDefaultStore } from "jotai";

export type ToastType = "success" | "error" | "info" | "loading";
export interface RecordedToast {
  message: string;
  type: ToastType;
  title?: string;
}
export interface RecordedActivity {
  id: string;
  title: string;
  detail: string;
  progress?: number;
  scope?: string;
}

export function createShellDoubles() {
  const handlers = new Map<string, (args: any) => unknown>();
  const calls: { command: string; args: any }[] = [];
  const toasts: (RecordedToast & { id: string })[] = [];
  const events: { name: string; data: Record<string, unknown> }[] = [];
  const errors: unknown[] = [];
  /** Rejects like the core for a command nobody answers. */
  async function invoke<T = unknown>(command: string, args: any = {}): Promise<T> {
    calls.push({ command, args });
    const handler = handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return (await handler(args)) as T;
  }
  const activities = new Map<string, RecordedActivity>();
  const finishedActivities: RecordedActivity[] = [];
  let next = 0;
  const isOnlineAtom = atom(true);

  const addToast = (message: string, type: ToastType = "info", title?: string): string => {
    const id = `toast-${++next}`;
    toasts.push(title === undefined ? { id, message, type } : { id, message, type, title });
    return id;
  };
  const actions = {
    startActivity: (a: Omit<RecordedActivity, "id">): string => {
      const id = `activity-${++next}`;
      activities.set(id, { ...a, id });
      return id;
    },
    updateActivity: (id: string, fields: Partial<RecordedActivity>): void => {
      const current = activities.get(id);
      if (current) activities.set(id, { ...current, ...fields });
    },
    finishActivity: (id: string): void => {
      const current = activities.get(id);
      if (current) finishedActivities.push(current);
      activities.delete(id);
    },
  };

  return {
    /** Commands asked of the core, in order. */
    calls,
    /** Answers `command` from now on; a handler that throws makes the call fail with that error. */
    handle(command: string, handler: (args: any) => unknown): void {
      handlers.set(command, handler);
    },
    invoke,
    /** A plug-in's command, answered under its bridge name `plugin:<name>|<command>`. */
    invokePlugin<T = unknown>(plugin: string, command: string, args: any = {}): Promise<T> {
      return invoke<T>(`plugin:${plugin}|${command}`, args);
    },
    toasts: toasts as readonly (RecordedToast & { id: string })[],
    showToast: addToast,
    useToast: () => ({
      toasts,
      addToast,
      dismissToast: (id: string) => void toasts.splice(toasts.findIndex((t) => t.id === id) >>> 0, 1),
      pauseToast: (_id: string) => {},
      resumeToast: (_id: string) => {},
    }),
    /** Usage events sent, in order. */
    events,
    trackEvent(name: string, data: Record<string, unknown> = {}): void {
      events.push({ name, data });
    },
    /** Errors sent to the error reporter. */
    errors,
    captureException(error: unknown): void {
      errors.push(error);
    },
    isOnlineAtom,
    setOnline(online: boolean): void {
      getDefaultStore().set(isOnlineAtom, online);
    },
    /** Activities still shown, by id, and those finished. */
    activities,
    finishedActivities,
    activityActions: (_store?: unknown) => actions,
    useLoadingActivities: () => ({ activities: [...activities.values()], ...actions }),
    reset(): void {
      handlers.clear();
      calls.length = 0;
      toasts.length = 0;
      events.length = 0;
      errors.length = 0;
      activities.clear();
      finishedActivities.length = 0;
      getDefaultStore().set(isOnlineAtom, true);
    },
  };
}

