import { useI18n, type TextKey } from "../../i18n";

// The name goes into the translated sentence as its own span, wherever the language puts it.
export function TextWithName({ textKey, name, className }: { textKey: TextKey; name: string; className: string }) {
  const { t } = useI18n();
  const [before, after = ""] = t(textKey, { name: "\0" }).split("\0");
  return (
    <>
      {before}
      <span className={className}>{name}</span>
      {after}
    </>
  );
}
