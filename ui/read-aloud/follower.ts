// The reader follows the voice: the spoken sentence is highlighted, and the
// page turns with it when the next sentence lies past the page or in the
// next section. A user who pages away is left alone ("reading away", with
// the way back offered) until the page shows the spoken sentence again or
// they return to it; the reader's own relocations after a highlight or a
// section turn are told apart from the user's by a settling time and by the
// navigation the follower started itself.
//
// One follower lives with its driver; the decisions themselves are the pure
// functions of follow.ts. Everything runs on the page's thread.
import type { createStore } from "jotai";
import { markSpokenSentenceSelection } from "../reader";
import type { TtsSessionCoordinator } from "./coordinator";
import { decideTtsReadingFollow, doTtsRangesOverlap, getTtsLocationChangeAction, isTtsTargetVisible, type TtsReadingAway } from "./follow";
import { sourceRangeOf, type SourceRange, type SourceSentence } from "./segmentation";
import { ttsHighlightEnabledAtom, ttsReadingAwayAtom } from "./settings";
import { findStartPoint, isRangeShown, rangeDocument, shownContents, viewSourceRange, type ReaderLocation, type ReaderView } from "./startPoint";

type Store = ReturnType<typeof createStore>;

/** How long after a highlight the reader's relocations count as its own scrolling. */
export const SETTLE_MS = 2_000;
const RETURN_GOTO_ATTEMPTS = 4;
const RETURN_GOTO_RETRY_MS = 150;

/** What the follower needs of its driver. */
export interface FollowHost {
  readonly store: Store;
  readonly coordinator: TtsSessionCoordinator;
  view(): ReaderView | null;
  location(): ReaderLocation | null;
  /** No session is under way. */
  idle(): boolean;
  now(): number;
  /** The sentences as the session's voice reads them. */
  prepare(sentences: readonly SourceSentence[]): SourceSentence[];
  /** Appends a section the reader turned to ahead of the loaded ones and renders on from it; may throw. */
  appendSection(sectionIndex: number, prepared: SourceSentence[]): void;
  trace(event: Record<string, unknown>): void;
}

/** What a location change leaves to the driver once the follower had its say. */
export type FollowLocationOutcome = "handled" | "stop" | "none";

export class ReadingFollower {
  /** The section the reader shows, as far as the session knows. */
  mountedSection: number | null = null;
  private paused = false;
  private anchor: SourceRange | null = null;
  private navigating = false;
  private pendingSectionChange = false;
  private settlingUntil = 0;
  private shouldContinue = false;
  private autoNavigating = false;
  private continuedPageCfi: string | null = null;
  private returning = false;

  constructor(private readonly host: FollowHost) {}

  reset(): void {
    this.paused = false;
    this.anchor = null;
    this.navigating = false;
    this.pendingSectionChange = false;
    this.shouldContinue = false;
    this.autoNavigating = false;
    this.returning = false;
    this.host.store.set(ttsReadingAwayAtom, null);
  }

  private settling(): boolean {
    return this.host.now() < this.settlingUntil;
  }

  /** Takes the reader's relocations of the next SETTLE_MS for its own (it is laying its page out again). */
  settle(): void {
    this.settlingUntil = Math.max(this.settlingUntil, this.host.now() + SETTLE_MS);
  }

  /** Notices the user paging away from the spoken sentence, or back onto it. */
  decide(ordinal: number | null, forLocation: boolean): void {
    const { host } = this;
    if (host.idle() || this.navigating || this.returning) return;
    const reading = host.coordinator.sourceSentence(ordinal ?? host.coordinator.cursor);
    const view = viewSourceRange(host.view(), host.location()?.range);
    if (!reading || !view) return;
    const decision = decideTtsReadingFollow({
      followPaused: this.paused,
      anchor: this.anchor,
      reading: sourceRangeOf(reading),
      view,
      settling: forLocation && this.settling(),
    });
    if (decision.kind === "away") {
      this.paused = true;
      host.store.set(ttsReadingAwayAtom, decision.relation as TtsReadingAway);
    } else if (decision.kind === "returned") {
      this.paused = false;
      host.store.set(ttsReadingAwayAtom, null);
      this.bindSection(reading);
    }
  }

  /** Gives the sentences of the shown section live ranges in the reader's document. */
  private bindSection(s: SourceSentence): void {
    const { host } = this;
    this.mountedSection = s.sectionIndex;
    if (isRangeShown(host.view(), s.range)) return;
    const start = findStartPoint(host.view(), null, { allowSelection: false, fromBeginning: true, sectionIndex: s.sectionIndex });
    if (start) host.coordinator.bindMountedSection(s.sectionIndex, host.prepare(start.sentences));
  }

  private navigateTo(target: SourceRange): void {
    const view = this.host.view();
    if (!view) return;
    this.autoNavigating = true;
    this.shouldContinue = true;
    this.anchor = { ...target };
    this.navigating = true;
    Promise.resolve()
      .then(() => view.goTo(target.sectionIndex))
      .catch(() => undefined)
      .finally(() => {
        this.navigating = false;
      });
  }

  /** A sentence was scheduled: when it lies off the page, the page turn is armed for its start. */
  scheduled(ordinal: number, scheduleToken: string): void {
    const { host } = this;
    const s = host.coordinator.sourceSentence(ordinal);
    if (!s) return;
    const sectionChanged = this.mountedSection !== null && s.sectionIndex !== this.mountedSection;
    if (this.paused) {
      if (sectionChanged) this.pendingSectionChange = true;
      return;
    }
    let visible = !sectionChanged;
    const range = s.range;
    const win = rangeDocument(range)?.defaultView;
    if (range && win && !sectionChanged) {
      try {
        visible = isTtsTargetVisible({ rect: range.getBoundingClientRect(), viewportWidth: win.innerWidth, viewportHeight: win.innerHeight });
      } catch {
        visible = true;
      }
      const locationRange = host.location()?.range;
      if (locationRange) visible = doTtsRangesOverlap(range, locationRange);
    }
    if (!sectionChanged && visible) return;
    // Armed now, carried out when the sentence starts: the page turns with the voice.
    const target = sourceRangeOf(s);
    const token = `navigation:${scheduleToken}`;
    const armed = host.coordinator.armNavigation({ token, scheduleToken, target });
    if (armed) host.trace({ type: "NAV_REQUEST", ordinal, scheduleToken, navigationToken: token, sourceRange: JSON.stringify(target) });
  }

  /** A sentence became audible: turn to its section if it was armed or is due, and highlight it. */
  audioStarted(ordinal: number, scheduleToken: string): void {
    const { coordinator } = this.host;
    this.decide(ordinal, false);
    const s = coordinator.sourceSentence(ordinal);
    const nav = coordinator.activeNavigation;
    if (!this.paused && nav?.scheduleToken === scheduleToken && nav.target.sectionIndex !== this.mountedSection && !this.navigating) {
      this.pendingSectionChange = false;
      this.navigateTo(nav.target);
    } else if (!this.paused && this.pendingSectionChange) {
      this.pendingSectionChange = false;
      if (s && s.sectionIndex !== this.mountedSection && !this.navigating) this.navigateTo(sourceRangeOf(s));
    }
    this.highlight(ordinal);
    const armed = coordinator.activeNavigation;
    if (armed && armed.scheduleToken === scheduleToken && armed.target.sectionIndex === this.mountedSection) coordinator.completeNavigation(armed.token);
  }

  /**
   * The reader moved. The follower's own section turn reads on from the
   * page it reached and a relocation while the highlight settles is the
   * reader's own ("handled"); anything else is the user's, answered with what
   * it means for the playback ("stop" or "none").
   */
  locationChanged(cfi: string | null, hasActivePlayback: boolean): FollowLocationOutcome {
    const autoContinue = this.shouldContinue && this.autoNavigating;
    if (this.settling() && !autoContinue) return "handled";
    const action = getTtsLocationChangeAction({
      shouldContinue: this.shouldContinue,
      isAutoNavigating: this.autoNavigating,
      continuedPageCfi: this.continuedPageCfi,
      currentCfi: cfi,
      hasActivePlayback,
    });
    if (action === "continue") {
      const range = this.host.location()?.range;
      if (!range || !range.toString().trim()) return "handled";
      this.shouldContinue = false;
      this.autoNavigating = false;
      this.continuedPageCfi = cfi;
      this.continueIntoShownSection(range);
      return "handled";
    }
    if (action === "ignore") return "handled";
    if (action === "stop") this.continuedPageCfi = null;
    return action;
  }

  private continueIntoShownSection(range: Range): void {
    const { host } = this;
    const { coordinator } = host;
    const start = findStartPoint(host.view(), range, { allowSelection: false, fromBeginning: true });
    if (start) {
      this.mountedSection = start.sectionIndex;
      const prepared = host.prepare(start.sentences);
      if (coordinator.hasSourceSection(start.sectionIndex)) {
        coordinator.bindMountedSection(start.sectionIndex, prepared);
      } else {
        try {
          host.appendSection(start.sectionIndex, prepared);
        } catch {
          // a section behind the source cannot be appended; reading goes on without it
        }
      }
    }
    const nav = coordinator.activeNavigation;
    if (nav && nav.target.sectionIndex === this.mountedSection) coordinator.completeNavigation(nav.token);
    this.highlight(coordinator.cursor);
  }

  /** Shows the sentence as the reader's selection and keeps it in view. */
  highlight(ordinal: number): void {
    if (this.paused) return;
    const { host } = this;
    const view = host.view();
    let s = host.coordinator.sourceSentence(ordinal);
    if (!view?.renderer || !s) return;
    if (!isRangeShown(view, s.range)) {
      this.bindSection(s);
      s = host.coordinator.sourceSentence(ordinal);
    }
    const range = s?.range;
    if (!s || !range || !isRangeShown(view, range)) return;
    this.anchor = sourceRangeOf(s);
    host.trace({ type: "HIGHLIGHT_TARGET", ordinal, scheduleToken: host.coordinator.activeScheduleToken, sourceRange: JSON.stringify(this.anchor) });
    const highlightOn = host.store.get(ttsHighlightEnabledAtom) !== false;
    try {
      if (highlightOn) {
        const doc = rangeDocument(range)!;
        view.deselect?.();
        const copy = range.cloneRange();
        doc.getSelection()?.removeAllRanges();
        doc.getSelection()?.addRange(copy);
        markSpokenSentenceSelection(doc, copy);
      }
    } catch {
      // the session goes on without the highlight
    }
    this.settlingUntil = host.now() + SETTLE_MS;
    try {
      // foliate-js moves the selection to an anchor it scrolls to: asked to
      // select, it keeps the sentence selected rather than collapsing it.
      void Promise.resolve(view.renderer.scrollToAnchor?.(range, highlightOn)).catch(() => {
        this.settlingUntil = 0;
      });
    } catch {
      this.settlingUntil = 0;
    }
  }

  /** Brings the reader back to the spoken sentence after the user paged away. */
  returnToReading = async (): Promise<void> => {
    if (this.returning) return;
    this.returning = true;
    try {
      const { coordinator } = this.host;
      const ordinal = coordinator.cursor;
      const s = coordinator.sourceSentence(ordinal);
      const view = this.host.view();
      if (!s || !view) return;
      // foliate-js ignores a goTo while a page turn runs: a quick press
      // must still bring the reading back.
      for (let attempt = 0; attempt < RETURN_GOTO_ATTEMPTS && !shownContents(view).some((c) => c.index === s.sectionIndex); attempt++) {
        if (attempt > 0) await new Promise((resolve) => setTimeout(resolve, RETURN_GOTO_RETRY_MS));
        await view.goTo(s.sectionIndex);
      }
      this.bindSection(s);
      const bound = coordinator.sourceSentence(ordinal);
      if (bound?.range && isRangeShown(view, bound.range)) {
        this.paused = false;
        this.host.store.set(ttsReadingAwayAtom, null);
        this.returning = false;
        this.highlight(ordinal);
      }
    } catch {
      // a failed return leaves the reader where it is
    } finally {
      this.returning = false;
    }
  };
}
