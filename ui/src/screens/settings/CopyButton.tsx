import { useEffect, useRef, useState } from "react";
import { Button } from "../../blocks";
import { useI18n, type TextKey } from "../../i18n";

const COPIED_MS = 1500;

// Each copy runs its own timer, so the label returns when the first of them ends.
export function CopyButton({
  text,
  labels = ["cloud.screen.copy", "cloud.screen.copied"],
}: {
  text: string;
  labels?: [TextKey, TextKey];
}) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const copy = () => {
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(true);
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          setCopied(false);
        }, COPIED_MS);
        timers.current.add(timer);
      },
      () => {},
    );
  };
  return (
    <Button variant="ghost" size="sm" onClick={copy}>
      {t(copied ? labels[1] : labels[0])}
    </Button>
  );
}
