import { useAtom } from "jotai";
import { greetingAtom } from "./greeting";

export function App() {
  const [greeting] = useAtom(greetingAtom);
  return (
    <main>
      <h1 id="title">Pelio</h1>
      <p id="status">{greeting}</p>
    </main>
  );
}
