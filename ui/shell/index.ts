// The page's entry (index.html loads it): the application shell on top of
// every other subsystem; nothing imports it.
import "./main";
