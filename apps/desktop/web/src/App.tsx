// The application root. The screens render here; until they do, the splash stays in front.
export function App() {
  return null;
}
