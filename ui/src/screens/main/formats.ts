const MINUS = "\u2212";

export function formatGain(db: number): string {
  const shown = Math.abs(db).toFixed(1);
  if (shown === "0.0") return "0.0 dB";
  return `${db > 0 ? "+" : MINUS}${shown} dB`;
}

function signed(value: number, digits: number): string {
  const shown = Math.abs(value).toFixed(digits);
  return value < 0 && Number(shown) !== 0 ? `${MINUS}${shown}` : shown;
}

export const formatTarget = (lufs: number) => `${signed(lufs, 0)} LUFS`;
export const formatReading = (lufs: number) => `${signed(lufs, 1)} LUFS`;
export const formatPlain = (value: number) => signed(value, 0);
