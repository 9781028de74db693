// The side-panel apps: the book's chat, its artifacts and the feedback form.
export { Chat } from "./Chat";
export { BookArtifactsList } from "./BookArtifactsList";
export { Feedback } from "./Feedback";
