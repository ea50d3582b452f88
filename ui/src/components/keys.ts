/** Space works a focused checkbox or switch as a click does (a button does that by itself). */
export function onSpace(act: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key !== ' ') return;
    e.preventDefault();
    act();
  };
}
