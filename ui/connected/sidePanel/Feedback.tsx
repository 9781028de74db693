// The feedback form below the side panel; signed out, it is sent without a creator.
import { useState, type FormEvent } from "react";
import { useToast } from "../../common";
import { db } from "../db";
import "./sidePanel.css";

export function Feedback() {
  const { user } = db.useAuth();
  const { addToast } = useToast();
  const [text, setText] = useState("");
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    try {
      const step = db.tx.feedback[db.id()].update({ feedbackText: text.trim() });
      await db.transact(user ? step.link({ creator: user.id }) : step);
      addToast("Thanks for the feedback", "success");
      setText("");
    } catch (error) {
      console.error("Failed to send feedback:", error);
    }
  };
  return (
    <section className="side-app side-app--feedback" aria-label="Feedback">
      <h2 className="side-app__heading">Feedback</h2>
      <form className="feedback-form" onSubmit={(e) => void submit(e)}>
        <textarea name="feedbackText" required rows={3} placeholder="Share your thoughts..." value={text} onChange={(e) => setText(e.target.value)} />
        <button type="submit" className="btn btn-primary btn-sm">
          Send
        </button>
      </form>
    </section>
  );
}
