// What the pages share to write Word documents: the DOCX writer, loaded on first use, and the
// cleaning of run texts. Runs lose what XML cannot hold: the C0 control characters (tab, line feed
// and carriage return stay), U+FFFE, U+FFFF and halves of surrogate pairs standing alone, so the
// file always opens; the stored text is untouched.

// eslint-disable-next-line no-control-regex
const XML_ILLEGAL = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export const xmlSafe = (text: string): string => text.replace(XML_ILLEGAL, '');

/** The DOCX writer; the module is fetched the first time a document is written. */
export const loadDocx = () => import('docx');
